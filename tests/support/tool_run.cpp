// Runs, keeps and replays the build machine's tools; see tool_run.h.
#include "tool_run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// The keys of kept runs come from this hash, so the recording and the replaying build must compute
// it alike. Reading each char as unsigned makes a byte such as 0xE3 enter as 227 instead of
// sign-extended; the multiplication wraps modulo 2^64.
uint64_t fnv1a(const std::string &bytes, uint64_t hash = 0xcbf29ce484222325ull) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::filesystem::path path_of(const std::string &utf8) { return std::filesystem::u8path(utf8); }

// The file an argument names, relative to cwd or full; "" for none.
std::string named_file(const std::string &arg, const std::string &cwd) {
    // An option such as "-i" counts as plain text and is not looked up, even if a file has that
    // name.
    if (arg.empty() || arg == "-" || arg[0] == '-') return "";
    std::error_code ignored;
    const std::filesystem::path given = path_of(arg);
    const std::filesystem::path full = given.is_absolute() ? given : path_of(cwd) / given;
    return std::filesystem::is_regular_file(full, ignored) ? full.u8string() : "";
}

// {"-i", "a.wav"} with an existing a.wav is hashed as the tool's name, "-i" and "file " with the
// hash of a.wav's bytes, each ending in a newline. An output that does not exist yet enters by its
// name as given, so the key has to be taken before the tool runs.
std::string run_key(const std::string &name, const std::vector<std::string> &args, const std::string &cwd) {
    std::string key = name + "\n";
    for (const std::string &arg : args) {
        const std::string file = named_file(arg, cwd);
        key += file.empty() ? arg + "\n" : "file " + hex(fnv1a(read_file(file))) + "\n";
    }
    return hex(fnv1a(key));
}

#ifndef _WIN32

// Each regular file directly in the folder, with a hash of its bytes.
std::map<std::string, uint64_t> files_in(const std::string &folder) {
    std::map<std::string, uint64_t> files;
    // Subfolders are not entered, so what a tool writes there is not noticed.
    for (const auto &entry : std::filesystem::directory_iterator(path_of(folder)))
        if (entry.is_regular_file())
            files[entry.path().filename().u8string()] = fnv1a(read_file(entry.path().u8string()));
    return files;
}

// Kept under a name of its own first, then renamed: two test programs that
// make the same run at once keep one copy.
void keep_run(const std::string &folder, const std::string &key, const program_result &r, const std::string &cwd,
              const std::map<std::string, uint64_t> &before) {
    const std::filesystem::path kept = path_of(folder) / key;
    std::error_code ignored;
    if (std::filesystem::exists(kept, ignored)) return;
    // The process id separates the drafts of programs running at once, and lying in the same
    // folder lets the rename publish the finished draft in one step.
    const std::filesystem::path draft = path_of(folder) / (key + ".draft-" + std::to_string(getpid()));
    std::filesystem::create_directories(draft / "files");
    write_file((draft / "status").u8string(), std::to_string(r.status));
    write_file((draft / "out").u8string(), r.out);
    std::string names;
    for (const auto &[file, hash] : files_in(cwd)) {
        const auto old = before.find(file);
        // A file with the same name and hash as before the run is no output; one overwritten with
        // other bytes is.
        if (old != before.end() && old->second == hash) continue;
        names += file + "\n";
        write_file((draft / "files" / path_of(file)).u8string(), read_file((path_of(cwd) / path_of(file)).u8string()));
    }
    write_file((draft / "names").u8string(), names);
    // Fails when another program has already put its copy there, since a folder that holds files
    // is not replaced; the draft is then dropped.
    std::filesystem::rename(draft, kept, ignored);
    if (ignored) std::filesystem::remove_all(draft, ignored);
}

#endif

}  // namespace

#ifndef _WIN32

bool tool_available(const std::string &name) { return !program_on_path(name).empty(); }

std::string tool_missing_reason(const std::string &name) { return name + " is not on PATH"; }

program_result run_tool(const std::string &name, const std::vector<std::string> &args, const std::string &cwd) {
    const char *record = std::getenv("TOOL_RUNS_RECORD");
    const bool keeping = record != nullptr && *record != '\0';
    // Key and listing are taken before the run: afterwards an output named in args would exist and
    // be hashed by its bytes, giving a key that the replay does not compute.
    const std::string key = keeping ? run_key(name, args, cwd) : "";
    const std::map<std::string, uint64_t> before = keeping ? files_in(cwd) : std::map<std::string, uint64_t>{};
    program_result r = run_program(program_on_path(name), args, cwd);
    if (keeping) keep_run(record, key, r, cwd, before);
    return r;
}

#else

namespace {

std::string kept_runs() {
#ifdef TOOL_RUNS_DIR
    return TOOL_RUNS_DIR;
#else
    return "";
#endif
}

}  // namespace

// The tools the build machine had when it kept its runs: a name a line in
// the file "tools" of the folder.
bool tool_available(const std::string &name) {
    std::error_code ignored;
    const std::filesystem::path tools = path_of(kept_runs()) / "tools";
    // Without a compiled-in folder the path would be a bare "tools" in the current directory, so
    // that case is ruled out as well.
    if (kept_runs().empty() || !std::filesystem::is_regular_file(tools, ignored)) return false;
    std::istringstream lines(read_file(tools.u8string()));
    for (std::string line; std::getline(lines, line);)
        if (line == name) return true;
    return false;
}

std::string tool_missing_reason(const std::string &name) {
    return name + " runs on the build machine, which kept no runs of it for wine (scripts/build-windows keeps them)";
}

// cwd must hold the same inputs as when the run was kept, since their bytes make the key. Standard
// error is not kept, so a replayed result leaves err empty.
program_result run_tool(const std::string &name, const std::vector<std::string> &args, const std::string &cwd) {
    const std::string key = run_key(name, args, cwd);
    const std::filesystem::path kept = path_of(kept_runs()) / key;
    program_result r;
    std::error_code ignored;
    if (!std::filesystem::is_directory(kept, ignored)) {
        r.status = 127;
        r.err = "no kept run of " + name + " for these arguments and inputs (" + key + ")";
        return r;
    }
    r.status = std::stoi(read_file((kept / "status").u8string()));
    r.out = read_file((kept / "out").u8string());
    std::istringstream names(read_file((kept / "names").u8string()));
    for (std::string file; std::getline(names, file);)
        write_file((path_of(cwd) / path_of(file)).u8string(), read_file((kept / "files" / path_of(file)).u8string()));
    return r;
}

#endif
