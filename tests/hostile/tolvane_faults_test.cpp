// tolvane's scratch file of a transport stream's frames, inputs whose reads
// fail, and the other faults a batch meets. The scratch file has no name:
// whatever lies at a name beside the outputs is left alone, two runs in one
// folder never share it, and a signal leaves nothing behind. A read error or
// an input that shrinks ends the pass with its failure line, never an endless
// retry; an input rewritten between the passes is told. Closed standard
// handles and a console that goes away change no output; memory that runs
// out ends the run with its line, never a signal. Linux only: the faults come
// from a library preloaded into the program, the shell and its limits.
#include "adts_fixture.h"
#include "ts_fixture.h"
#include "hostile_support.h"
#include "program_run.h"
#include "tolvane_lines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <poll.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Recordings as transport streams come from transport_stream_of: one
// program with no video (the delay is 0), a frame to a PES.

const std::string no_video = "TSに映像がないため、DELAY = 0msとします。\n";

// Frames of 8191 bytes, the largest.
std::string large_frames(int count, unsigned config) { return adts_frames(count, config, 3, 8191); }

// ---- running the program -----------------------------------------------------------------------

// Long enough for a loaded machine and a sanitizer build; a program that
// hangs on a FIFO or retries a failing read for ever takes longer.
constexpr double run_seconds = 20;

struct run_outcome {
    program_result result;
    bool timed_out = false;
};

run_outcome run_within(const std::string &cwd, const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {"LC_ALL=C.UTF-8"}, double seconds = run_seconds) {
    started_program program(TOLVANE_PATH, args, cwd, env);
    run_outcome outcome;
    outcome.result = program.finish(seconds, &outcome.timed_out);
    return outcome;
}

std::vector<std::string> preloaded(const std::vector<std::string> &fault) {
    std::vector<std::string> env = {"LC_ALL=C.UTF-8", std::string("LD_PRELOAD=") + READ_FAULT_LIBRARY,
                                    "ASAN_OPTIONS=verify_asan_link_order=0"};
    env.insert(env.end(), fault.begin(), fault.end());
    return env;
}

std::set<std::string> names_in(const std::string &folder) {
    std::set<std::string> names;
    DIR *d = opendir(folder.c_str());
    if (d == nullptr) return names;
    while (const dirent *entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
}

std::string joined(const std::set<std::string> &names) {
    std::string text;
    for (const std::string &n : names) text += (text.empty() ? "" : " ") + n;
    return text;
}

std::string real_path(const std::string &path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// The first file the program holds open in `folder` whose name there (with
// " (deleted)" when it has none) `wanted` takes; looked for until the
// program ends or `seconds` pass. "" when none showed.
std::string held_file(started_program *program, const std::string &folder,
                      const std::function<bool(const std::string &)> &wanted, double seconds) {
    const std::string prefix = real_path(folder) + "/";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!program->ended() && std::chrono::steady_clock::now() < deadline) {
        for (const std::string &target : open_file_targets(program->pid()))
            if (target.compare(0, prefix.size(), prefix) == 0 && wanted(target.substr(prefix.size()))) return target;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "";
}

// The scratch file: held in the output folder under none of the names the
// run may have there. It must read as "<folder>/<x> (deleted)".
std::string held_scratch_file(started_program *program, const std::string &folder,
                              const std::set<std::string> &names) {
    return held_file(
        program, folder, [&](const std::string &name) { return names.count(name) == 0; }, run_seconds);
}

bool unnamed_in_folder(const std::string &target, const std::string &folder) {
    const std::string prefix = real_path(folder) + "/", deleted = " (deleted)";
    return target.size() > prefix.size() + deleted.size() && target.compare(0, prefix.size(), prefix) == 0 &&
           target.find('/', prefix.size()) == std::string::npos &&
           target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0;
}

// What a name is, without following it: a regular file's bytes, a link's target.
struct entry_state {
    bool exists = false;
    mode_t type = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    std::string target;
    std::string bytes;
    bool operator==(const entry_state &o) const {
        return exists == o.exists && type == o.type && inode == o.inode && links == o.links && target == o.target &&
               bytes == o.bytes;
    }
};

std::ostream &operator<<(std::ostream &os, const entry_state &s) {
    if (!s.exists) return os << "(nothing)";
    return os << "type " << std::oct << s.type << std::dec << " inode " << s.inode << " links " << s.links
              << " -> \"" << s.target << "\" bytes \"" << s.bytes << "\"";
}

entry_state state_of(const std::string &path) {
    entry_state s;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.type = st.st_mode & S_IFMT;
    s.inode = st.st_ino;
    s.links = st.st_nlink;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n > 0) s.target.assign(target, static_cast<size_t>(n));
    }
    if (S_ISREG(st.st_mode)) s.bytes = read_file(path);  // never a FIFO: that read could block
    return s;
}

// ---- the recordings ----------------------------------------------------------------------------

// Configurations 2 2 6 2: a closed run of 2 and an open one at the end.
const std::string small_frames = adts_frames(2, 2) + adts_frame(6) + adts_frame(2);
const std::string small_console = "00:00:00.000 2ch\n00:00:00.042 6ch\n00:00:00.064 2ch\n"
                                  "走査結果 : 2ch=3 6ch=1\n2chを抽出します。\n"
                                  "00:00:00.000 - 00:00:00.042\n00:00:00.064 - 00:00:00.085\n";
const std::string small_trim = "trim(0,0)++trim(2,2)";
const std::string small_aac = adts_frames(2, 2) + adts_frame(2);

class TolvaneScratch : public scratch_test {
protected:
    std::string folder(const std::string &name) {
        const std::string path = dir + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        return path;
    }
    // The small recording as rec.ts in a new folder.
    std::string folder_with_recording(const std::string &name) {
        const std::string path = folder(name);
        write_file(path + "/rec.ts", transport_stream_of(small_frames));
        return path;
    }
    // A run of the small recording with -a, that gives what a clean folder gives.
    void expect_clean_run(const std::string &where, const std::vector<std::string> &env = {"LC_ALL=C.UTF-8"}) {
        const run_outcome run = run_within(where, {"-i", "rec.ts", "-a"}, env);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.result.out, job("rec.ts", "rec", true) + no_video + small_console);
        ASSERT_TRUE(file_exists(where + "/rec_trim.txt"));
        ASSERT_TRUE(file_exists(where + "/rec_trim.aac"));
        EXPECT_EQ(read_file(where + "/rec_trim.txt"), small_trim);
        EXPECT_TRUE(read_file(where + "/rec_trim.aac") == small_aac);
    }
};

// ---- what lies at the old scratch name ----------------------------------------------------------

TEST_F(TolvaneScratch, WhatLiesAtTheOldScratchNameIsLeftAlone) {
    {
        SCOPED_TRACE("clean");
        expect_clean_run(folder_with_recording("clean"));
    }
    const struct {
        const char *name;
        int (*plant)(const std::string &at, const std::string &victims);
    } cases[] = {
        {"symbolic link to a file",
         [](const std::string &at, const std::string &v) { return symlink((v + "/victim").c_str(), at.c_str()); }},
        {"dangling symbolic link",
         [](const std::string &at, const std::string &v) { return symlink((v + "/missing").c_str(), at.c_str()); }},
        {"regular file",
         [](const std::string &at, const std::string &) {
             write_file(at, "frames of another run\n");
             return 0;
         }},
        {"hard link to a file",
         [](const std::string &at, const std::string &v) { return link((v + "/victim").c_str(), at.c_str()); }},
        {"FIFO", [](const std::string &at, const std::string &) { return mkfifo(at.c_str(), 0600); }},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string victims = folder("victims" + std::to_string(n));
        write_file(victims + "/victim", "a file of the user's\n");
        const std::string where = folder_with_recording("planted" + std::to_string(n++));
        const std::string planted = where + "/rec_trim.tmp";
        ASSERT_EQ(c.plant(planted, victims), 0);
        const entry_state planted_before = state_of(planted), victim_before = state_of(victims + "/victim");

        expect_clean_run(where);
        EXPECT_EQ(state_of(planted), planted_before);
        EXPECT_EQ(state_of(victims + "/victim"), victim_before);
        EXPECT_FALSE(file_exists(victims + "/missing"));
        EXPECT_EQ(joined(names_in(where)), "rec.ts rec_trim.aac rec_trim.tmp rec_trim.txt");
    }
}

// ---- two runs at once ---------------------------------------------------------------------------

// Two recordings of a megabyte or so, with other changes at other times.
const std::string recording_a = large_frames(50, 2) + large_frames(20, 6) + large_frames(50, 2);
const std::string recording_b = large_frames(30, 1) + large_frames(60, 2) + large_frames(30, 6) + large_frames(10, 2);

struct solo_run {
    program_result result;
    std::string trim, aac;
};

solo_run outputs_of(const program_result &result, const std::string &where, const std::string &base) {
    return {result, read_file(where + "/" + base + "_trim.txt"), read_file(where + "/" + base + "_trim.aac")};
}

TEST_F(TolvaneScratch, TwoRunsAtOnceInOneFolderKeepTheirOwnFrames) {
    const std::string solo = folder("solo");
    write_file(solo + "/a.ts", transport_stream_of(recording_a));
    write_file(solo + "/b.ts", transport_stream_of(recording_b));
    const std::vector<std::string> own_a = {"-i", "a.ts", "-o", "oa", "-a"}, own_b = {"-i", "b.ts", "-o", "ob", "-a"};
    const std::vector<std::string> shared_a = {"-i", "a.ts", "-o", "out", "-a"},
                                   shared_b = {"-i", "b.ts", "-o", "out", "-a"};
    const solo_run a = outputs_of(run_within(solo, own_a).result, solo, "oa");
    const solo_run b = outputs_of(run_within(solo, own_b).result, solo, "ob");
    ASSERT_EQ(a.result.status, 0) << a.result.out;
    ASSERT_EQ(b.result.status, 0) << b.result.out;
    ASSERT_NE(after_job_lines(a.result.out), after_job_lines(b.result.out));
    const program_result shared_solo_a = run_within(solo, shared_a).result;
    const program_result shared_solo_b = run_within(solo, shared_b).result;

    for (int pair = 0; pair < 10; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        const std::string where = folder("pair" + std::to_string(pair));
        write_file(where + "/a.ts", transport_stream_of(recording_a));
        write_file(where + "/b.ts", transport_stream_of(recording_b));
        {
            started_program first(TOLVANE_PATH, own_a, where), second(TOLVANE_PATH, own_b, where);
            bool first_late = false, second_late = false;
            const program_result ra = first.finish(run_seconds, &first_late);
            const program_result rb = second.finish(run_seconds, &second_late);
            EXPECT_FALSE(first_late || second_late);
            EXPECT_EQ(ra.out, a.result.out);
            EXPECT_EQ(rb.out, b.result.out);
            EXPECT_EQ(ra.status, 0);
            EXPECT_EQ(rb.status, 0);
            EXPECT_EQ(read_file(where + "/oa_trim.txt"), a.trim);
            EXPECT_EQ(read_file(where + "/ob_trim.txt"), b.trim);
            EXPECT_TRUE(read_file(where + "/oa_trim.aac") == a.aac);
            EXPECT_TRUE(read_file(where + "/ob_trim.aac") == b.aac);
        }
        {
            // One set of outputs for both: what each says is still its own.
            started_program first(TOLVANE_PATH, shared_a, where), second(TOLVANE_PATH, shared_b, where);
            bool first_late = false, second_late = false;
            const program_result ra = first.finish(run_seconds, &first_late);
            const program_result rb = second.finish(run_seconds, &second_late);
            EXPECT_FALSE(first_late || second_late);
            EXPECT_EQ(ra.out, shared_solo_a.out);
            EXPECT_EQ(rb.out, shared_solo_b.out);
            EXPECT_EQ(ra.status, 0);
            EXPECT_EQ(rb.status, 0);
        }
        EXPECT_EQ(joined(names_in(where)),
                  "a.ts b.ts oa_trim.aac oa_trim.txt ob_trim.aac ob_trim.txt out_trim.aac out_trim.txt");
    }
}

// ---- signals ------------------------------------------------------------------------------------

// Writes bytes into a non-blocking pipe as the reader takes them; false when
// `seconds` pass first.
bool feed_within(int fd, const std::string &bytes, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    size_t at = 0;
    while (at < bytes.size()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
        if (put > 0) at += static_cast<size_t>(put);
        else if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
    return true;
}

const struct signal_case {
    const char *name;
    int signal;
} signal_cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};

// Half a recording through standard input, then a signal while tolvane waits
// for the rest: by then it holds its scratch file, which has no name in the
// output folder, and nothing is left there afterwards. Also where unnamed
// files are refused and the scratch file gets a name for a moment.
TEST_F(TolvaneScratch, ASignalDuringAPipedRecordingLeavesOnlyTheOutputs) {
    // SIGPIPE would end the test when the writer outlives the program.
    signal(SIGPIPE, SIG_IGN);
    const std::string recording = transport_stream_of(large_frames(500, 2));
    const struct {
        const char *name;
        std::vector<std::string> env;
    } ways[] = {
        {"unnamed file", {"LC_ALL=C.UTF-8"}},
        {"unnamed files refused", preloaded({"FAULT_NO_TMPFILE=1"})},
    };
    int n = 0;
    for (const auto &way : ways) {
        for (const signal_case &sig : signal_cases) {
            SCOPED_TRACE(std::string(way.name) + ", " + sig.name);
            const std::string where = folder("run" + std::to_string(n++));
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
            started_program program(TOLVANE_PATH, {"-i", "-", "-o", "out", "-t", "2", "-a"}, where, way.env, ends[0]);
            close(ends[0]);
            EXPECT_TRUE(feed_within(ends[1], recording.substr(0, recording.size() / 2), run_seconds));
            const std::string scratch = held_scratch_file(&program, where, {"out_trim.txt", "out_trim.aac"});
            EXPECT_TRUE(unnamed_in_folder(scratch, where)) << "scratch file: \"" << scratch << "\"";
            // Not even for a moment under a name the user can predict.
            EXPECT_EQ(scratch.find("out_trim.tmp"), std::string::npos) << scratch;
            ASSERT_EQ(kill(program.pid(), sig.signal), 0);
            bool late = false;
            const program_result r = program.finish(run_seconds, &late);
            close(ends[1]);
            EXPECT_FALSE(late);
            EXPECT_NE(r.status, 0);
            const std::set<std::string> left = names_in(where);
            for (const std::string &name : left)
                EXPECT_TRUE(name == "out_trim.txt" || name == "out_trim.aac") << "left: " << joined(left);
        }
    }
}

// A recording of some 30 MB read from its file, signalled while it is read
// into the scratch file, and while the outputs are written from there.
TEST_F(TolvaneScratch, ASignalDuringALargeRecordingLeavesOnlyTheOutputs) {
    const std::string recording = transport_stream_of(large_frames(3600, 2));
    const std::set<std::string> names = {"big.ts", "big_trim.txt", "big_trim.aac"};
    int n = 0;
    for (const signal_case &sig : signal_cases) {
        for (const bool writing : {false, true}) {
            SCOPED_TRACE(std::string(sig.name) + (writing ? " while writing" : " while reading"));
            const std::string where = folder("run" + std::to_string(n++));
            write_file(where + "/big.ts", recording);
            started_program program(TOLVANE_PATH, {"-i", "big.ts", "-a"}, where);
            const std::string scratch = held_scratch_file(&program, where, names);
            ASSERT_NE(scratch, "") << "the run ended before its scratch file was seen";
            EXPECT_TRUE(unnamed_in_folder(scratch, where)) << "scratch file: \"" << scratch << "\"";
            if (writing) {
                ASSERT_NE(held_file(&program, where, [](const std::string &name) { return name == "big_trim.txt"; },
                                    run_seconds),
                          "")
                    << "the run ended before its trim text was seen";
            }
            ASSERT_EQ(kill(program.pid(), sig.signal), 0);
            bool late = false;
            const program_result r = program.finish(run_seconds, &late);
            EXPECT_FALSE(late);
            EXPECT_NE(r.status, 0) << "the run ended before the signal";
            const std::set<std::string> left = names_in(where);
            for (const std::string &name : left) EXPECT_EQ(names.count(name), 1u) << "left: " << joined(left);
            EXPECT_TRUE(read_file(where + "/big.ts") == recording);
        }
    }
}

// ---- where unnamed files are refused ----------------------------------------------------------------

TEST_F(TolvaneScratch, WhereUnnamedFilesAreRefusedTheRunIsTheSame) {
    const std::string where = folder_with_recording("refused");
    write_file(where + "/rec_trim.tmp", "frames of another run\n");
    const entry_state planted = state_of(where + "/rec_trim.tmp");
    expect_clean_run(where, preloaded({"FAULT_NO_TMPFILE=1"}));
    EXPECT_EQ(state_of(where + "/rec_trim.tmp"), planted);
    EXPECT_EQ(joined(names_in(where)), "rec.ts rec_trim.aac rec_trim.tmp rec_trim.txt");
}

// ---- read faults --------------------------------------------------------------------------------

// 40 frames of 2, 10 of 6, 30 of 2, 10 of 6, 10 of 2, each 8191 bytes: the
// fault strikes at frame 70, inside the run of 2 that started at frame 50,
// past the first 512 KiB read.
const std::string fault_stream =
    large_frames(40, 2) + large_frames(10, 6) + large_frames(30, 2) + large_frames(10, 6) + large_frames(10, 2);
constexpr size_t fault_frame = 70 * 8191;

const std::string changes_before_fault = "00:00:00.000 2ch\n00:00:00.853 6ch\n00:00:01.066 2ch\n";
const std::string extracting = "2chを抽出します。\n00:00:00.000 - 00:00:00.853\n";

struct fault_row {
    std::string name;
    std::string input;     // rec.aac or rec.ts
    std::string stream;
    size_t at;
    std::string kind;      // eio or shrink
    std::vector<std::string> options;
    std::string console;   // behind the job lines
    std::optional<std::string> trim, aac;  // nullopt: must not exist
};

void PrintTo(const fault_row &row, std::ostream *os) { *os << row.name; }

std::vector<fault_row> make_fault_rows() {
    std::vector<fault_row> rows;
    const std::string ts = transport_stream_of(fault_stream);
    const size_t late_packet = ts.size() / 188 * 3 / 4 * 188;  // past the first 512 KiB too
    const std::string first_run = fault_stream.substr(0, 40 * 8191);
    for (const std::string kind : {"eio", "shrink"}) {
        // At a frame's or packet's first byte, where a file that ends looks
        // whole, and inside one.
        for (const bool inside : {false, true}) {
            const std::string where = kind + (inside ? "_inside_" : "_at_");
            const size_t adts_at = fault_frame + (inside ? 1000 : 0), ts_at = late_packet + (inside ? 100 : 0);
            for (const bool resync : {false, true}) {
                std::vector<std::string> survey = {"-a"}, extract = {"-t", "2", "-a"};
                if (resync) {
                    survey.insert(survey.begin(), "-r");
                    extract.insert(extract.begin(), "-r");
                }
                const std::string r = resync ? "_resync" : "";
                rows.push_back({"adts_survey_" + where + "frame" + r, "rec.aac", fault_stream, adts_at, kind, survey,
                                changes_before_fault + survey_short, std::nullopt, std::nullopt});
                // The run open at the fault is closed behind the last frame
                // read. With -r a frame counts once a header or the end
                // follows it: a fault right behind frame 69 leaves it out.
                const bool last_unconfirmed = resync && !inside;
                const std::string open_run =
                    last_unconfirmed ? "00:00:01.066 - 00:00:01.471\n" : "00:00:01.066 - 00:00:01.492\n";
                rows.push_back({"adts_extract_" + where + "frame" + r, "rec.aac", fault_stream, adts_at, kind, extract,
                                extracting + open_run + extract_short,
                                last_unconfirmed ? "trim(0,25)++trim(32,43)" : "trim(0,25)++trim(32,44)",
                                first_run + fault_stream.substr(50 * 8191, (last_unconfirmed ? 19 : 20) * 8191)});
            }
            // A TS is read whole before either pass: the survey's line, with -t too.
            for (const std::vector<std::string> &options : {std::vector<std::string>{"-a"}, {"-t", "2", "-a"}})
                rows.push_back({std::string("ts_") + (options.size() > 1 ? "extract_" : "survey_") + where + "packet",
                                "rec.ts", ts, ts_at, kind, options, survey_short, std::nullopt, std::nullopt});
        }
    }
    return rows;
}

class TolvaneReadFault : public scratch_test, public ::testing::WithParamInterface<fault_row> {};

TEST_P(TolvaneReadFault, EndsThePassWithItsFailureLine) {
    const fault_row &row = GetParam();
    const std::string input = path(row.input);
    write_file(input, row.stream);
    std::vector<std::string> args = {"-i", row.input};
    args.insert(args.end(), row.options.begin(), row.options.end());
    // A run of a few milliseconds; one that retries the failing read for
    // ever is stopped after a few seconds.
    const double seconds = 5;
    const run_outcome run = run_within(
        dir, args, preloaded({"FAULT_FILE=" + input, "FAULT_AT=" + std::to_string(row.at), "FAULT_KIND=" + row.kind}),
        seconds);

    EXPECT_FALSE(run.timed_out) << "still reading after " << seconds << " s";
    EXPECT_EQ(run.result.status, 2);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, job(row.input, "rec", true) + row.console);
    const std::string trim = path("rec_trim.txt"), aac = path("rec_trim.aac");
    EXPECT_EQ(file_exists(trim), row.trim.has_value());
    if (row.trim && file_exists(trim)) {
        EXPECT_EQ(read_file(trim), *row.trim);
    }
    EXPECT_EQ(file_exists(aac), row.aac.has_value());
    if (row.aac && file_exists(aac)) {
        EXPECT_TRUE(read_file(aac) == *row.aac);
    }
    if (row.kind == "shrink") {
        EXPECT_EQ(read_file(input).size(), row.at) << "the fault never struck";
    }
    std::set<std::string> expected = {row.input};
    if (row.trim) expected.insert("rec_trim.txt");
    if (row.aac) expected.insert("rec_trim.aac");
    EXPECT_EQ(names_in(dir), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, TolvaneReadFault, ::testing::ValuesIn(make_fault_rows()),
                         [](const ::testing::TestParamInfo<fault_row> &info) { return info.param.name; });

// ---- an input rewritten between the passes ----------------------------------------------------

// Frames of 100 bytes: 10 of 2, 5 of 6, 10 of 2.
const std::string pass_stream = adts_frames(10, 2, 3, 100) + adts_frames(5, 6, 3, 100) + adts_frames(10, 2, 3, 100);
const std::string pass_survey = "00:00:00.000 2ch\n00:00:00.213 6ch\n00:00:00.320 2ch\n走査結果 : 2ch=20 6ch=5\n";
const std::string changed_line = "入力ファイルが走査中に変わりました。\n";

struct pass_row {
    const char *name;
    std::string rewritten;   // the file's bytes from the second pass on
    std::string extraction;  // the console behind the survey's lines
    int status;
    std::string trim;
};

void PrintTo(const pass_row &row, std::ostream *os) { *os << row.name; }

std::vector<pass_row> make_pass_rows() {
    const std::string runs = "2chを抽出します。\n00:00:00.000 - 00:00:00.213\n00:00:00.320 - 00:00:00.533\n";
    return {
        {"the_same_bytes", pass_stream, runs, 0, "trim(0,5)++trim(10,15)"},
        // Bytes behind the size at the open are not read: the passes agree.
        {"grown", pass_stream + adts_frames(10, 6, 3, 100), runs, 0, "trim(0,5)++trim(10,15)"},
        // Shorter than at the open: the extraction's read failure, the open run closed.
        {"shrunk", pass_stream.substr(0, 20 * 100),
         "2chを抽出します。\n00:00:00.000 - 00:00:00.213\n00:00:00.320 - 00:00:00.426\n" + extract_short, 2,
         "trim(0,5)++trim(10,12)"},
        // The same size with other frames: the runs of what was read, then the line.
        {"other_frames", adts_frames(5, 2, 3, 100) + adts_frames(10, 6, 3, 100) + adts_frames(10, 2, 3, 100),
         "2chを抽出します。\n00:00:00.000 - 00:00:00.106\n00:00:00.320 - 00:00:00.533\n" + changed_line, 2,
         "trim(0,2)++trim(10,15)"},
        // No frame of the target left: the change, not a stream without the target.
        {"no_target_left", adts_frames(25, 6, 3, 100), "2chを抽出します。\n" + changed_line, 2, ""},
    };
}

class TolvaneBetweenThePasses : public scratch_test, public ::testing::WithParamInterface<pass_row> {};

TEST_P(TolvaneBetweenThePasses, TheExtractionTellsAnInputThatChanged) {
    const pass_row &row = GetParam();
    write_file(path("rec.aac"), pass_stream);
    write_file(path("new.bytes"), row.rewritten);
    const run_outcome run =
        run_within(dir, {"-i", "rec.aac"},
                   preloaded({"FAULT_FILE=" + path("rec.aac"), "FAULT_KIND=replace", "FAULT_WITH=" + path("new.bytes")}),
                   5);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.result.status, row.status);
    EXPECT_EQ(run.result.out, job("rec.aac", "rec", false) + pass_survey + row.extraction);
    EXPECT_EQ(read_file(path("rec_trim.txt")), row.trim);
}

INSTANTIATE_TEST_SUITE_P(Rows, TolvaneBetweenThePasses, ::testing::ValuesIn(make_pass_rows()),
                         [](const ::testing::TestParamInfo<pass_row> &info) { return std::string(info.param.name); });

// ---- standard handles and the console -----------------------------------------------------------

// Runs tolvane through the shell, which first does `shell` (redirections,
// limits) and then becomes tolvane.
program_result run_through_shell(const std::string &cwd, const std::string &shell,
                                 const std::vector<std::string> &args) {
    std::vector<std::string> words = {"-c", shell + "; exec \"$0\" \"$@\"", TOLVANE_PATH};
    words.insert(words.end(), args.begin(), args.end());
    return run_program("/bin/sh", words, cwd);
}

// A recording, ADTS or a TS, with its outputs as a plain run makes them.
struct plain_outputs {
    program_result run;
    std::string trim, aac;
};

plain_outputs plain_run(const std::string &dir, const std::vector<std::string> &args) {
    plain_outputs plain;
    plain.run = run_program(TOLVANE_PATH, args, dir);
    plain.trim = read_file(dir + "/out_trim.txt");
    plain.aac = read_file(dir + "/out_trim.aac");
    remove((dir + "/out_trim.txt").c_str());
    remove((dir + "/out_trim.aac").c_str());
    return plain;
}

// The same audio as ADTS (rec.aac) and as a TS (rec.ts): 2, 6 and 2 channels.
void write_recordings(const std::string &dir) {
    const std::string stream = adts_frames(30, 2) + adts_frames(20, 6) + adts_frames(30, 2);
    write_file(dir + "/rec.aac", stream);
    write_file(dir + "/rec.ts", transport_stream_of(stream));
}

TEST_F(TolvaneScratch, ClosedStandardHandlesChangeNoOutput) {
    write_recordings(dir);
    for (const char *input : {"rec.aac", "rec.ts"}) {
        const std::vector<std::string> args = {"-i", input, "-o", "out", "-a"};
        const plain_outputs plain = plain_run(dir, args);
        ASSERT_EQ(plain.run.status, 0);
        for (const char *closing : {"exec <&-", "exec >&-", "exec 2>&-", "exec <&- >&- 2>&-"}) {
            const program_result r = run_through_shell(dir, closing, args);
            EXPECT_EQ(r.status, 0) << input << ": " << closing;
            EXPECT_EQ(read_file(path("out_trim.txt")), plain.trim) << input << ": " << closing;
            EXPECT_TRUE(read_file(path("out_trim.aac")) == plain.aac) << input << ": " << closing;
            EXPECT_EQ(names_in(dir), (std::set<std::string>{"rec.aac", "rec.ts", "out_trim.txt", "out_trim.aac"}));
        }
    }
}

// A console that goes away (`| head`) in the middle of some hundred
// kilobytes of lines: the run goes on to the end, outputs whole, status 0.
TEST_F(TolvaneScratch, AConsoleThatGoesAwayEndsNoRun) {
    std::string stream;
    for (int i = 0; i < 6000; ++i) stream += adts_frame(i % 2 == 0 ? 2 : 6, 3, 16, static_cast<unsigned char>(i));
    write_file(path("rec.aac"), stream);
    write_file(path("rec.ts"), transport_stream_of(stream));
    for (const char *input : {"rec.aac", "rec.ts"}) {
        const std::vector<std::string> args = {"-i", input, "-o", "out", "-a"};
        const plain_outputs plain = plain_run(dir, args);
        ASSERT_EQ(plain.run.status, 0);
        ASSERT_GT(plain.run.out.size(), 128u * 1024) << "more than a pipe holds";
        std::vector<std::string> words = {"-c", "\"$0\" \"$@\" | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}",
                                          TOLVANE_PATH};
        words.insert(words.end(), args.begin(), args.end());
        const program_result r = run_program("/bin/bash", words, dir);
        EXPECT_EQ(r.status, 0) << input;
        EXPECT_EQ(read_file(path("out_trim.txt")), plain.trim) << input;
        EXPECT_TRUE(read_file(path("out_trim.aac")) == plain.aac) << input;
    }
}

// ---- memory ---------------------------------------------------------------------------------------

const std::string memory_line = "メモリを確保できませんでした。\n";

// Under an address-space limit in steps, from too small to start up to
// enough: each run either starts not at all, or gives what a plain run
// gives, or ends with status 2 on the memory line (or on the line of a file
// it could not open for want of memory). Never a signal, never other outputs
// with status 0, never a line garbled for want of a locale.
TEST_F(TolvaneScratch, MemoryThatRunsOutEndsTheRunWithItsLine) {
#ifdef SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizers reserve more address space than the limits leave";
#else
    write_recordings(dir);
    const std::set<std::string> open_lines = {memory_line, cannot_open, "trimファイルを書き出しできませんでした。\n",
                                              "trim AACファイルの書き出し開始に失敗しました。\n",
                                              "一時ファイルを作成できませんでした。\n"};
    for (const char *input : {"rec.aac", "rec.ts"}) {
        const std::vector<std::string> args = {"-i", input, "-o", "out", "-a"};
        const plain_outputs plain = plain_run(dir, args);
        ASSERT_EQ(plain.run.status, 0);
        int plain_runs = 0, memory_lines = 0;
        for (int kib = 2048; kib <= 16384; kib += 64) {
            const program_result r = run_through_shell(dir, "ulimit -v " + std::to_string(kib), args);
            const std::string where = std::string(input) + " at " + std::to_string(kib) + " KiB";
            if (r.status == 127) continue;  // the loader could not map the program
            EXPECT_TRUE(r.status == 0 || r.status == 2) << where << ": status " << r.status;
            if (r.status == 0) {
                ++plain_runs;
                EXPECT_EQ(r.out, plain.run.out) << where;
                EXPECT_EQ(read_file(path("out_trim.txt")), plain.trim) << where;
                EXPECT_TRUE(read_file(path("out_trim.aac")) == plain.aac) << where;
            } else if (r.status == 2) {
                const std::vector<std::string> lines = split_lines(r.out);
                ASSERT_FALSE(lines.empty()) << where;
                EXPECT_EQ(open_lines.count(lines.back()), 1u) << where << ": " << lines.back();
                if (lines.back() == memory_line) ++memory_lines;
            }
        }
        EXPECT_GT(plain_runs, 0) << input << ": no limit was enough";
        EXPECT_GT(memory_lines, 0) << input << ": no limit ran out of memory";
    }
#endif
}

// A small stack is enough: no large buffer lives on it.
TEST_F(TolvaneScratch, ASmallStackIsEnough) {
    write_recordings(dir);
    for (const char *input : {"rec.aac", "rec.ts"}) {
        const std::vector<std::string> args = {"-i", input, "-o", "out", "-a"};
        const plain_outputs plain = plain_run(dir, args);
        const program_result r = run_through_shell(dir, "ulimit -s 256", args);
        EXPECT_EQ(r.status, 0) << input;
        EXPECT_EQ(r.out, plain.run.out) << input;
        EXPECT_TRUE(read_file(path("out_trim.aac")) == plain.aac) << input;
    }
}

}  // namespace
