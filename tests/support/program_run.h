// Helpers for end-to-end tests: run a built program in a scratch directory
// and compare what it printed and wrote. Paths and arguments are UTF-8, on
// Windows too.
#pragma once

#include <string>
#include <vector>

struct program_result {
    int status = -1;      // exit status, or 128 + signal number; on Windows the exit code
    std::string out;      // bytes written to standard output
    std::string err;      // bytes written to standard error
    std::string input_left;  // of a piped standard input, the bytes the program left unread
};

// Where a program's standard input comes from: nothing (an empty input), a
// pipe that carries `bytes` and is closed behind them, or the file at `path`
// (a redirection, which the program can seek in).
struct program_input {
    enum source { nothing, pipe, file };
    source from = nothing;
    std::string bytes;
    std::string path;
};

// Runs exe with args (argv[1]...) in cwd. env is the complete environment of
// the child; by default only a UTF-8 locale is set. On Windows env is laid
// over the variables a process needs to start (SystemRoot, PATH, TEMP, TMP,
// and WINEDEBUG with the rest of wine's); the code page is the system's there,
// whatever LANG or LC_ALL say.
program_result run_program(const std::string &exe, const std::vector<std::string> &args,
                           const std::string &cwd,
                           const std::vector<std::string> &env = {"LC_ALL=C.UTF-8"});

// The same with a standard input; on Windows a pipe is a Windows pipe, a file
// a handle of the file.
program_result run_program_with_input(const std::string &exe, const std::vector<std::string> &args,
                                      const std::string &cwd, const program_input &input,
                                      const std::vector<std::string> &env = {"LC_ALL=C.UTF-8"});

#ifndef _WIN32
// exe and args, and the environment, as execve takes them: pointers into
// the strings, ending in a null pointer. The strings must outlive them.
std::vector<char *> exec_words(const std::string &exe, const std::vector<std::string> &args);
std::vector<char *> exec_environment(const std::vector<std::string> &env);
#endif

// A fresh empty directory below $TMPDIR (or /tmp; on Windows the temporary
// folder); removed by remove_tree.
std::string make_scratch_dir();
void remove_tree(const std::string &path);

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// Every file and folder below `dir`, a line each, with a file's time of last
// change and its bytes: equal before and after a run that left them as they
// were.
std::string folder_state(const std::string &dir);

// Text as a program prints it through the locale: on Linux utf8 unchanged; on
// Windows in the ANSI code page (932 under a Japanese locale), with '?' for a
// character the code page lacks.
std::string console_bytes(const std::string &utf8);

// Text as a text-mode stream writes it: lf_text unchanged on Linux, every
// "\n" as "\r\n" on Windows. Standard output is such a stream, so what
// run_program captures compares with text_file_lines(console_bytes(...)).
std::string text_file_lines(const std::string &lf_text);

// The other way round: what a program printed or wrote as text, as UTF-8 with
// "\n" line ends, so that one expectation serves both platforms. On Linux
// bytes unchanged; on Windows CR LF becomes "\n" and the ANSI code page is
// decoded. The rows that check the bytes themselves use the two above.
std::string console_text(const std::string &bytes);

// The full path of a tool of the build machine found on PATH (ffmpeg, say),
// or "" when there is none. The Windows tests under wine find none.
std::string program_on_path(const std::string &name);
