// Helpers for end-to-end tests: run a built program in a scratch directory
// and compare what it printed and wrote.
#pragma once

#include <string>
#include <vector>

struct program_result {
    int status = -1;      // exit status, or 128 + signal number
    std::string out;      // bytes written to standard output
    std::string err;      // bytes written to standard error
};

// Runs exe with args (argv[1]...) in cwd. env is the complete environment of
// the child; by default only a UTF-8 locale is set.
program_result run_program(const std::string &exe, const std::vector<std::string> &args,
                           const std::string &cwd,
                           const std::vector<std::string> &env = {"LC_ALL=C.UTF-8"});

// A fresh empty directory below $TMPDIR (or /tmp); removed by remove_tree.
std::string make_scratch_dir();
void remove_tree(const std::string &path);

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
