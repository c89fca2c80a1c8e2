// The build machine's tools (ffmpeg, ffprobe) that tests run to make their
// inputs and the listings they compare with. Under wine no Linux program
// runs, so the host keeps each run ahead and the Windows tests replay it:
//
// Linux: the tool itself runs. With TOOL_RUNS_RECORD naming a folder, each
// run is also kept there: its status, its standard output, and every file of
// cwd that it made or changed.
// Windows: the kept run with the same tool, arguments and input files is
// replayed from the folder TOOL_RUNS_DIR (compiled in): its files are written
// into cwd, its status and standard output returned.
//
// A run is known by the tool's name, its arguments, and the bytes of each
// file an argument names (in place of that argument): the same inputs give
// the same outputs, whichever scratch folder they lie in.
#pragma once

#include "program_run.h"

#include <string>
#include <vector>

// Linux: the tool is on PATH. Windows: the build machine had it when it kept
// its runs (the file "tools" of TOOL_RUNS_DIR names it).
bool tool_available(const std::string &name);

// Why a test that needs the tool skips where it is not available.
std::string tool_missing_reason(const std::string &name);

// Runs the tool (or replays its run) in cwd. A replayed run that the host
// did not keep ends with status 127 and says so on standard error.
program_result run_tool(const std::string &name, const std::vector<std::string> &args, const std::string &cwd);
