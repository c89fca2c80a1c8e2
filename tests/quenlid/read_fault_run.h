// Runs the built quenlid (QUENLID_PATH) with the library that fails reads
// (READ_FAULT_LIBRARY) loaded ahead of the C library. Linux only.
#pragma once

#include "program_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Reads of the file at `path` fail at byte `at`: "eio", every read from there
// on fails; "shrink", the file is cut to `at` bytes by the first read that
// reaches past it. An empty kind loads the library and faults nothing. The
// run is held to ten seconds by timeout(1): a read retried for ever ends in
// its status 124, not in quenlid's.
inline program_result run_with_read_fault(const std::vector<std::string> &args, const std::string &cwd,
                                          const std::string &path, uint64_t at, const std::string &kind,
                                          const program_input &input = program_input()) {
    const std::string timeout = program_on_path("timeout");
    EXPECT_NE(timeout, "") << "timeout(1) is not on PATH";
    std::vector<std::string> command = {"10", QUENLID_PATH};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<std::string> env = {"LC_ALL=C.UTF-8", std::string("LD_PRELOAD=") + READ_FAULT_LIBRARY,
                                    "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (!kind.empty()) {
        env.push_back("FAULT_FILE=" + path);
        env.push_back("FAULT_AT=" + std::to_string(at));
        env.push_back("FAULT_KIND=" + kind);
    }
    return run_program_with_input(timeout, command, cwd, input, env);
}
