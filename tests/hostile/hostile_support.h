// Helpers shared by the hostile-input tables of both programs.
#pragma once

#include "program_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#ifndef _WIN32
#include <sys/types.h>
#endif
#include <utility>
#include <vector>

// Runs exe as an unprivileged user, so that file permissions apply: when the
// tests run as root, through setpriv as the user nobody; otherwise as is.
// Sets *available to false when there is no way to drop root.
program_result run_unprivileged(const std::string &exe, const std::vector<std::string> &args,
                                const std::string &cwd, bool *available);

// Makes a file of `size` bytes that is all holes except the pieces, each
// written at its offset. False when the file takes real disk for its holes
// (a file system without sparse files).
bool make_sparse_file(const std::string &path, uint64_t size,
                      const std::vector<std::pair<uint64_t, std::string>> &pieces);

// A path below dir of exactly `length` characters, made of directories of
// fill characters (each at most 200 long) and a last component; the
// directories are created. Returns the path relative to dir.
std::string make_deep_path(const std::string &dir, size_t length, char fill);

// run_program with what the program printed as UTF-8 text (console_text),
// and a text file read the same way: one expectation on both platforms.
program_result run_tool(const std::string &exe, const std::vector<std::string> &args,
                        const std::string &cwd,
                        const std::vector<std::string> &env = {"LC_ALL=C.UTF-8"});
std::string read_text(const std::string &path);

// Splits text after every '\n'.
std::vector<std::string> split_lines(const std::string &text);

// A fresh scratch folder for each test, removed afterwards, also when a test
// left it or its folder "ro" without write rights.
class scratch_test : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override { dir = make_scratch_dir(); }
    void TearDown() override;
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

#ifndef _WIN32
// A program started without waiting for it: for the tests that watch it while
// it runs, signal it, or run two at once. Its standard input is input_fd when
// that is 0 or more (the caller keeps its own end), otherwise /dev/null; it
// starts with SIGINT and SIGTERM at their default actions.
class started_program {
public:
    started_program(const std::string &exe, const std::vector<std::string> &args, const std::string &cwd,
                    const std::vector<std::string> &env = {"LC_ALL=C.UTF-8"}, int input_fd = -1);
    // A program still running is killed.
    ~started_program();
    started_program(const started_program &) = delete;
    started_program &operator=(const started_program &) = delete;

    pid_t pid() const { return pid_; }
    // True once the program has ended (it is then reaped).
    bool ended();
    // Everything it prints and its status, waiting at most `seconds`: a
    // program still running then is killed with SIGKILL and *timed_out set.
    program_result finish(double seconds, bool *timed_out);

private:
    void read_output(int wait_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    bool reaped_ = false;
    int wstatus_ = 0;
    std::string out_, err_;
};

// What each open descriptor of a running program names, as /proc/<pid>/fd
// shows it: a path, "<path> (deleted)" for a file without a name, "pipe:[n]".
std::vector<std::string> open_file_targets(pid_t pid);
#endif
