/*
 * Runs a program as a child process and gathers its standard output, standard error, exit status
 * and, when its input is a pipe, the bytes it left unread. The same functions are written twice,
 * once on Win32 calls and once on POSIX ones, and the file helpers at the end build on whichever
 * open_file was compiled. In a run with piped input, a feeder thread writes the input while both
 * outputs are read. The child is then waited for, the rest of the input pipe is read, and the
 * feeder is joined last. That order keeps full pipes from blocking either side.
 */
#include "program_run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#else

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#endif

#ifdef _WIN32

namespace {

// GetLastError is read here, so this must come right after the failed call: any system call in
// between may replace the error.
[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + " failed, error " + std::to_string(GetLastError()));
}

// Converts in two passes, one for the length and one for the text. Malformed UTF-8 gives length 0
// and throws. Empty text returns early because the system call rejects a zero size.
std::wstring wide_from_utf8(const std::string &text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) throw std::runtime_error("not UTF-8: " + text);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, &wide[0], length);
    return wide;
}

std::filesystem::path path_from_utf8(const std::string &path) {
    return std::filesystem::path(wide_from_utf8(path));
}

// The wide open is needed because fopen would read the path in the system code page, not as UTF-8.
FILE *open_file(const std::string &path, const char *mode) {
    return _wfopen(wide_from_utf8(path).c_str(), wide_from_utf8(mode).c_str());
}

// Quoted so that the C runtime's parser gives arg back unchanged: backslashes
// are literal except before a quote, where they and the quote are escaped.
void append_argument(std::wstring *line, const std::wstring &arg) {
    // An empty argument needs quotes too, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        *line += arg;
        return;
    }
    *line += L'"';
    // A run of backslashes is held back until the next character shows whether it has to be
    // doubled.
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3, which the parser reads as a
        // backslash and a literal quote. One before an x stays one.
        line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        *line += c;
    }
    // A run at the end stands before the closing quote, so it is doubled, or that quote would be
    // read as part of the argument.
    line->append(backslashes * 2, L'\\');
    *line += L'"';
}

// The program's own name is taken up to the closing quote, without escapes.
std::wstring command_line(const std::wstring &exe, const std::vector<std::string> &args) {
    std::wstring line = L"\"" + exe + L"\"";
    for (const std::string &arg : args) {
        line += L' ';
        append_argument(&line, wide_from_utf8(arg));
    }
    return line;
}

// With the search starting at index 1, "=C:=C:\dir" gives "=C:" and "PATH=x" gives "PATH". An
// entry without a later '=' is returned whole.
std::wstring variable_name(const std::wstring &entry) {
    // Names such as "=C:" (a drive's folder) start with '='.
    size_t equals = entry.find(L'=', 1);
    return entry.substr(0, equals);
}

// Variable names are compared without regard to case on Windows.
int compare_names(const std::wstring &a, const std::wstring &b) {
    // The system call returns 1, 2 or 3 for less, equal and greater, so taking away CSTR_EQUAL,
    // which is 2, leaves the usual negative, zero or positive result.
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) - CSTR_EQUAL;
}

bool name_starts_with(const std::wstring &name, const wchar_t *prefix) {
    size_t length = std::wcslen(prefix);
    return name.size() >= length && compare_names(name.substr(0, length), prefix) == 0;
}

// SystemRoot and PATH let a child load its DLLs, TEMP and TMP give it a
// temporary folder. Under wine the child needs none of wine's own variables to
// start, but WINEDEBUG keeps wine's diagnostics out of the captured stderr.
bool is_needed_for_start(const std::wstring &name) {
    for (const wchar_t *needed : {L"SystemRoot", L"SystemDrive", L"windir", L"PATH", L"TEMP", L"TMP"})
        if (compare_names(name, needed) == 0) return true;
    return name_starts_with(name, L"WINE");
}

std::vector<std::wstring> inherited_start_variables() {
    std::vector<std::wstring> variables;
    wchar_t *block = GetEnvironmentStringsW();
    if (block == nullptr) fail("GetEnvironmentStringsW");
    // The block is a run of null-terminated strings closed by an empty one, so each step skips a
    // string and its null.
    for (const wchar_t *entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
        if (is_needed_for_start(variable_name(entry))) variables.emplace_back(entry);
    FreeEnvironmentStringsW(block);
    return variables;
}

// Replaces the entry of the same name or adds a new one, so a later setting wins: "Path=b" takes
// the place of "PATH=a" instead of standing beside it.
void set_variable(std::vector<std::wstring> *variables, const std::wstring &entry) {
    const std::wstring name = variable_name(entry);
    for (std::wstring &old : *variables) {
        if (compare_names(variable_name(old), name) == 0) {
            old = entry;
            return;
        }
    }
    variables->push_back(entry);
}

// A UTF-16 environment block, sorted by name as Windows keeps it.
std::wstring environment_block(const std::vector<std::string> &env) {
    // The inherited variables go in first so that the caller's entries can override them.
    std::vector<std::wstring> variables = inherited_start_variables();
    for (const std::string &entry : env) set_variable(&variables, wide_from_utf8(entry));
    std::sort(variables.begin(), variables.end(), [](const std::wstring &a, const std::wstring &b) {
        return compare_names(variable_name(a), variable_name(b)) < 0;
    });
    std::wstring block;
    for (const std::wstring &entry : variables) {
        block += entry;
        block += L'\0';
    }
    // Each entry has its own null already; this extra one ends the whole block.
    block += L'\0';
    return block;
}

// Plain handles without a destructor: whoever holds them must close each end by hand, on the
// failure path too.
struct pipe_ends {
    HANDLE read = nullptr;
    HANDLE write = nullptr;  // inherited by the child
};

// The security attributes make both ends inheritable, so the flag is taken off the read end again:
// only the write end is meant for the child.
pipe_ends make_output_pipe() {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    pipe_ends ends;
    if (!CreatePipe(&ends.read, &ends.write, &inherit, 0)) fail("CreatePipe");
    SetHandleInformation(ends.read, HANDLE_FLAG_INHERIT, 0);
    return ends;
}

// Sharing for read, write and delete lets others go on using the file while the child has it open.
// Failure is INVALID_HANDLE_VALUE here, not null.
HANDLE open_input_file(const std::wstring &path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              &inherit, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("opening the standard input");
    return file;
}

// The child's end of its standard input; for a pipe *writer is the other end,
// not inherited.
HANDLE open_child_input(const program_input &input, HANDLE *writer) {
    *writer = nullptr;
    // NUL reads as empty, so a program given no input meets the end at once instead of waiting on
    // the console.
    if (input.from == program_input::nothing) return open_input_file(L"NUL");
    if (input.from == program_input::file) return open_input_file(wide_from_utf8(input.path));
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE reader = nullptr;
    if (!CreatePipe(&reader, writer, &inherit, 0)) fail("CreatePipe");
    SetHandleInformation(*writer, HANDLE_FLAG_INHERIT, 0);
    return reader;
}

// Runs on its own thread, so bytes must outlive it. The loop ends when everything is written or a
// write fails, and closing the pipe is what tells the reader that the input has ended.
void feed(HANDLE pipe, const std::string *bytes) {
    size_t at = 0;
    DWORD put = 0;
    while (at < bytes->size() &&
           WriteFile(pipe, bytes->data() + at, static_cast<DWORD>(bytes->size() - at), &put, nullptr))
        at += put;
    CloseHandle(pipe);
}

// Reads until every writer has closed the pipe.
void drain(HANDLE pipe, std::string *bytes) {
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) bytes->append(buf, got);
    CloseHandle(pipe);
}

// Wine under load now and then refuses a start with ERROR_INTERNAL_ERROR,
// and the same start a moment later succeeds: a few tries, a short pause
// between them. Any other error ends the tries at once.
BOOL start_process(const std::wstring &exe_path, std::wstring *line, std::wstring *block,
                   const std::wstring &cwd_path, STARTUPINFOW *startup, PROCESS_INFORMATION *process) {
    // The counter runs 5, 4, 3, 2, 1, so a start that keeps being refused costs four pauses, 0.8
    // seconds in all. On failure the last error is still that of CreateProcessW, which the caller
    // reads.
    for (int tries_left = 5;; --tries_left) {
        // The command line is passed as a writable buffer because CreateProcessW may change it in
        // place.
        BOOL started = CreateProcessW(exe_path.c_str(), &(*line)[0], nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, &(*block)[0],
                                      cwd_path.c_str(), startup, process);
        if (started || GetLastError() != ERROR_INTERNAL_ERROR || tries_left <= 1) return started;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Inheritable handles go to every child started while they are open: the
// children of two tests running at once must not keep each other's pipes.
std::mutex inheritable_handles;

}  // namespace

program_result run_program(const std::string &exe, const std::vector<std::string> &args,
                           const std::string &cwd, const std::vector<std::string> &env) {
    return run_program_with_input(exe, args, cwd, program_input(), env);
}

program_result run_program_with_input(const std::string &exe, const std::vector<std::string> &args,
                                      const std::string &cwd, const program_input &input,
                                      const std::vector<std::string> &env) {
    // Both paths are made absolute against this process's current folder, so a relative exe does
    // not depend on the folder the child starts in.
    const std::wstring exe_path = std::filesystem::absolute(path_from_utf8(exe)).wstring();
    const std::wstring cwd_path = std::filesystem::absolute(path_from_utf8(cwd)).wstring();
    std::wstring line = command_line(exe_path, args);
    std::wstring block = environment_block(env);

    pipe_ends out, err;
    PROCESS_INFORMATION process = {};
    HANDLE input_writer = nullptr;
    HANDLE input_reader = nullptr;  // kept for what the program leaves in the pipe
    {
        // Held from the making of the inheritable ends until they are closed or no longer
        // inheritable. A child started in between would keep a copy of a write end, and drain
        // would wait for that child as well.
        std::lock_guard<std::mutex> lock(inheritable_handles);
        out = make_output_pipe();
        err = make_output_pipe();
        // Despite its name, this is the child's input in every case: NUL, a file or the read end
        // of a pipe.
        HANDLE null_input = open_child_input(input, &input_writer);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null_input;
        startup.hStdOutput = out.write;
        startup.hStdError = err.write;
        BOOL started = start_process(exe_path, &line, &block, cwd_path, &startup, &process);
        // Saved at once because the CloseHandle calls below may replace it; it is put back just
        // before fail reads it.
        DWORD error = GetLastError();
        // For a pipe the read end stays open here, so the feeder's writes do not fail when the
        // child stops reading, and the leftover can be collected. It must not pass to later
        // children.
        if (input_writer != nullptr) {
            SetHandleInformation(null_input, HANDLE_FLAG_INHERIT, 0);
            input_reader = null_input;
        } else {
            CloseHandle(null_input);
        }
        // The child has its own copies by now. If these stayed open, drain would never see the end
        // of the output.
        CloseHandle(out.write);
        CloseHandle(err.write);
        if (!started) {
            CloseHandle(out.read);
            CloseHandle(err.read);
            if (input_writer != nullptr) CloseHandle(input_writer);
            if (input_reader != nullptr) CloseHandle(input_reader);
            SetLastError(error);
            fail("starting " + exe);
        }
    }
    CloseHandle(process.hThread);

    program_result result;
    std::thread input_feeder;
    // A pipe holds a limited amount, so feeding on this thread could block for good: the child
    // stuck on a full output pipe, this side on a full input pipe.
    if (input_writer != nullptr) input_feeder = std::thread(feed, input_writer, &input.bytes);
    // Both outputs are read at the same time, since a child blocked on a full error pipe would
    // never finish its standard output.
    std::thread err_reader(drain, err.read, &result.err);
    drain(out.read, &result.out);
    err_reader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    // Only after the child has exited, or this would take input meant for it. Draining comes
    // before the join because the feeder may still be blocked on a full pipe; once it has written
    // the rest it closes its end, which ends the drain.
    if (input_reader != nullptr) {
        drain(input_reader, &result.input_left);
        input_feeder.join();
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    // Codes with the top bit set come out negative: 0xC0000005 becomes -1073741819.
    result.status = static_cast<int>(code);
    return result;
}

std::string make_scratch_dir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    // create_directory returns false when the name is already taken, so a clash leads to another
    // random name and the returned folder is always a new one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "e2e-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        const std::filesystem::path dir = base / name;
        if (std::filesystem::create_directory(dir)) return dir.u8string();
    }
    throw std::runtime_error("no fresh scratch folder in " + base.u8string());
}

namespace {

// A read-only file cannot be deleted on Windows: write rights first.
void make_writable(const std::wstring &path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

// Everything below a full "\\?\" folder name. The system's own calls reach
// any depth; the C runtime's, under std::filesystem, end at MAX_PATH.
void remove_below(const std::wstring &folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        // Without this skip the walk would enter the same folder again, or climb out of the tree.
        if (name == L"." || name == L"..") continue;
        const std::wstring child = folder + L"\\" + name;
        make_writable(child, found.dwFileAttributes);
        // A reparse point such as a junction is not entered, or the files it leads to, perhaps
        // outside the tree, would be deleted.
        const bool folder_itself = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                   (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        if (folder_itself) {
            remove_below(child);
            RemoveDirectoryW(child.c_str());
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            RemoveDirectoryW(child.c_str());  // a link to a folder: the link alone
        } else {
            DeleteFileW(child.c_str());
        }
    } while (FindNextFileW(search, &found));
    // Closed before the caller removes the folder, since an open search can keep it from going
    // away.
    FindClose(search);
}

}  // namespace

void remove_tree(const std::string &path) {
    std::wstring root = std::filesystem::absolute(path_from_utf8(path)).wstring();
    // The prefix added below turns off the system's own path clean-up, so the path must already be
    // absolute and use backslashes: "D:/t/x" becomes "\\?\D:\t\x".
    std::replace(root.begin(), root.end(), L'/', L'\\');
    root = L"\\\\?\\" + root;
    const DWORD attributes = GetFileAttributesW(root.c_str());
    // A path that is not there counts as removed already.
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    make_writable(root, attributes);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileW(root.c_str());
        return;
    }
    remove_below(root);
    RemoveDirectoryW(root.c_str());
}

// True for folders as well as files.
bool file_exists(const std::string &path) {
    return GetFileAttributesW(wide_from_utf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Encoded as the programs encode a redirected console: no look-alikes, '?'
// for what the code page lacks, and one '?' for a surrogate pair.
std::string console_bytes(const std::string &utf8) {
    const UINT code_page = GetACP();
    if (utf8.empty() || code_page == CP_UTF8) return utf8;
    const std::wstring given = wide_from_utf8(utf8);
    std::wstring wide;
    for (const wchar_t *p = given.c_str(); *p != L'\0'; ++p) {
        // A high half followed by a low half is one character beyond the 16-bit range: D83D DE00
        // gives a single '?', and the extra step below passes the second half. A lone half is
        // copied as it is.
        bool pair = p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF;
        wide += pair ? L'?' : *p;
        if (pair) ++p;
    }
    const int size = static_cast<int>(wide.size());
    int length = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0,
                                     nullptr, nullptr);
    if (length <= 0) fail("WideCharToMultiByte");
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), size, &bytes[0], length, nullptr,
                        nullptr);
    return bytes;
}

// Turns captured output into UTF-8 with plain line feeds. A carriage return goes only when a line
// feed follows, so "a\r\nb\rc" becomes "a\nb\rc".
std::string console_text(const std::string &bytes) {
    std::string lf;
    lf.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) lf += bytes[i];
    const UINT code_page = GetACP();
    if (lf.empty() || code_page == CP_UTF8) return lf;
    const int size = static_cast<int>(lf.size());
    int length = MultiByteToWideChar(code_page, 0, lf.data(), size, nullptr, 0);
    if (length <= 0) fail("MultiByteToWideChar");
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, lf.data(), size, &wide[0], length);
    length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], length,
                        nullptr, nullptr);
    return utf8;
}

// Finds nothing on Windows; the empty string is also the POSIX answer for a program that is not on
// the path.
std::string program_on_path(const std::string &) { return ""; }

// Gives the bytes a text-mode write would produce: "a\nb" becomes "a\r\nb". A carriage return
// already there is kept, so "\r\n" becomes "\r\r\n".
std::string text_file_lines(const std::string &lf_text) {
    std::string lines;
    lines.reserve(lf_text.size() + lf_text.size() / 16);
    for (char c : lf_text) {
        if (c == '\n') lines += '\r';
        lines += c;
    }
    return lines;
}

#else  // POSIX

namespace {

// Reads both pipes on one thread by waiting on the two together, so neither can fill up while the
// other is being read. Both descriptors are closed by the time it returns.
void drain(int out_fd, int err_fd, std::string *out, std::string *err) {
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            // Testing for any event also catches a hang-up, which poll reports unasked; the read
            // then returns 0 and the pipe is closed.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? out : err)->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll passes over negative descriptors, so a finished pipe no longer wakes the
                // loop.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

FILE *open_file(const std::string &path, const char *mode) { return std::fopen(path.c_str(), mode); }

// Writes bytes into a pipe and closes it; the pipe's reader is held open by
// the test, so a program that stops reading never makes this fail.
void feed(int fd, const std::string *bytes) {
    size_t at = 0;
    while (at < bytes->size()) {
        ssize_t put = write(fd, bytes->data() + at, bytes->size() - at);
        if (put < 0 && errno == EINTR) continue;
        // A write may take only part of the bytes, so the loop goes on from where it stopped; an
        // interrupted one is tried again, and other errors end the feeding.
        if (put <= 0) break;
        at += static_cast<size_t>(put);
    }
    close(fd);
}

void read_all(int fd, std::string *bytes) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        bytes->append(buf, static_cast<size_t>(n));
    }
    close(fd);
}

}  // namespace

program_result run_program(const std::string &exe, const std::vector<std::string> &args,
                           const std::string &cwd, const std::vector<std::string> &env) {
    return run_program_with_input(exe, args, cwd, program_input(), env);
}

// The pointers lead into the caller's strings, which must stay alive and unchanged until execve.
// The program's own path comes first, and a null ends the list.
std::vector<char *> exec_words(const std::string &exe, const std::vector<std::string> &args) {
    std::vector<char *> words;
    words.push_back(const_cast<char *>(exe.c_str()));
    for (const std::string &a : args) words.push_back(const_cast<char *>(a.c_str()));
    words.push_back(nullptr);
    return words;
}

// This is the child's whole environment: unlike on Windows, nothing is inherited, so even PATH is
// absent unless env gives it.
std::vector<char *> exec_environment(const std::vector<std::string> &env) {
    std::vector<char *> variables;
    for (const std::string &e : env) variables.push_back(const_cast<char *>(e.c_str()));
    variables.push_back(nullptr);
    return variables;
}

program_result run_program_with_input(const std::string &exe, const std::vector<std::string> &args,
                                      const std::string &cwd, const program_input &input,
                                      const std::vector<std::string> &env) {
    int in_pipe[2] = {-1, -1};
    // Close-on-exec drops the child's copy of the write end at execve. With that copy open, the
    // program would never reach the end of its own input.
    if (input.from == program_input::pipe && pipe2(in_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");

    // Built before the fork because a child forked from a process with several threads must not
    // allocate: another thread may have held the heap's lock.
    std::vector<char *> argv = exec_words(exe, args);
    std::vector<char *> envp = exec_environment(env);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Opened before chdir, so a relative input path is taken from this process's folder, not
        // from cwd.
        int in_fd = input.from == program_input::pipe ? in_pipe[0]
                    : input.from == program_input::file ? open(input.path.c_str(), O_RDONLY)
                                                        : open("/dev/null", O_RDONLY);
        // Statuses 125, 126 and 127 stand for an input that cannot be opened, a folder that cannot
        // be entered and a program that cannot be started. _exit leaves the output buffers copied
        // from the parent unflushed, so nothing is written twice.
        if (in_fd < 0) _exit(125);
        dup2(in_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // Only the child may hold the write ends now, or drain would wait forever.
    close(out_pipe[1]);
    close(err_pipe[1]);

    program_result result;
    std::thread feeder;
    if (input.from == program_input::pipe) feeder = std::thread(feed, in_pipe[1], &input.bytes);
    drain(out_pipe[0], err_pipe[0], &result.out, &result.err);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // The read end was kept open, so whatever the program did not read is still there. It is read
    // before the join because the feeder may be waiting for room in the pipe.
    if (input.from == program_input::pipe) {
        read_all(in_pipe[0], &result.input_left);
        feeder.join();
    }
    // A normal exit gives its own code, and death by a signal gives 128 plus the signal's number,
    // as shells report it: signal 11 becomes 139.
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
    return result;
}

std::string make_scratch_dir() {
    // An empty TMPDIR is treated like an unset one.
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/e2e-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    // It also creates the folder.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return std::string(buf.data());
}

// FTW_DEPTH visits a folder after its contents, so it is empty when removed, and FTW_PHYS removes
// links without following them. A failed removal stops the walk, and the result is not reported.
void remove_tree(const std::string &path) {
    nftw(
        path.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// lstat looks at a link itself, so a link whose target is gone still counts as existing.
bool file_exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Here the console and text files use the same bytes as the tests, so these three conversions
// return their input.
std::string console_bytes(const std::string &utf8) { return utf8; }

std::string text_file_lines(const std::string &lf_text) { return lf_text; }

std::string console_text(const std::string &bytes) { return bytes; }

std::string program_on_path(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t start = 0;
    // For "/bin:/usr/bin" the parts are 0 to 4 and 5 to 13; start then becomes 14, past the size
    // of 13, and the loop ends. Empty parts are skipped, and the first match wins.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

#endif

// Replaces any earlier content. Binary mode keeps line ends exactly as given; text_file_lines
// supplies the platform's own where a test needs them.
void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = open_file(path, "wb");
    if (f == nullptr) throw std::runtime_error("cannot create " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string read_file(const std::string &path) {
    FILE *f = open_file(path, "rb");
    if (f == nullptr) throw std::runtime_error("cannot open " + path);
    std::string bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

// Sums up a folder as one string, so that two calls can be compared to see whether anything
// changed in between. A regular file adds its time and content, so rewriting it with the same
// bytes can show too; other entries add only their relative path.
std::string folder_state(const std::string &dir) {
    std::vector<std::string> lines;
    const std::filesystem::path root = std::filesystem::u8path(dir);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string line = entry.path().lexically_relative(root).u8string();
        if (entry.is_regular_file()) {
            const std::string path = entry.path().u8string();
            line += " " + std::to_string(std::filesystem::last_write_time(entry.path()).time_since_epoch().count()) +
                    " " + read_file(path);
        }
        lines.push_back(line);
    }
    // The iterator promises no order, so without sorting an untouched folder could give two
    // different strings.
    std::sort(lines.begin(), lines.end());
    std::string state;
    for (const std::string &line : lines) state += line + "\n";
    return state;
}
