// Helpers shared by the hostile-input tables of both programs.
#pragma once

#include "program_run.h"

#include <string>
#include <vector>

// Runs exe as an unprivileged user, so that file permissions apply: when the
// tests run as root, through setpriv as the user nobody; otherwise as is.
// Sets *available to false when there is no way to drop root.
program_result run_unprivileged(const std::string &exe, const std::vector<std::string> &args,
                                const std::string &cwd, bool *available);

// True when a file of `size` bytes with `data` written at its end occupies
// only a few blocks in dir, that is when holes cost no disk there.
bool sparse_file_with_tail(const std::string &path, unsigned long long size,
                           const std::string &data);

// A path below dir of exactly `length` characters, made of directories of
// fill characters (each at most 200 long) and a last component; the
// directories are created. Returns the path relative to dir.
std::string make_deep_path(const std::string &dir, size_t length, char fill);

// Splits text after every '\n'.
std::vector<std::string> split_lines(const std::string &text);
