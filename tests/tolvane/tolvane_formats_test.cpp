// End-to-end tests of the forms of the trim text (-f) and the video rate the
// trim numbers count in (-v).
#include "adts_fixture.h"
#include "program_run.h"
#include "tolvane_lines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class TolvaneFormats : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override { dir = make_scratch_dir(); }
    void TearDown() override { remove_tree(dir); }

    program_result run(const std::vector<std::string> &args) {
        program_result r = run_program(TOLVANE_PATH, args, dir);
        r.out = console_text(r.out);
        return r;
    }
    void input(const std::string &name, const std::string &bytes) {
        write_file(dir + "/" + name, bytes);
    }
    std::string trim_text(const std::string &base) {
        return console_text(read_file(dir + "/" + base + "_trim.txt"));
    }
    // The trim text of a run of tolvane on `name` with these options.
    std::string trim_of(const std::string &name, const std::vector<std::string> &options) {
        std::vector<std::string> args = {"-i", name, "-o", "f"};
        args.insert(args.end(), options.begin(), options.end());
        program_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.out;
        return trim_text("f");
    }
};

// 48000 Hz: 100 frames of 2 channels, 50 of 6, 200 of 2, 10 of 6. The runs
// start at 0 and 3200 ms and last 2133 and 4266 ms.
const std::string worked_stream = adts_frames(100, 2) + adts_frames(50, 6) +
                                  adts_frames(200, 2) + adts_frames(10, 6);

struct format_case {
    std::vector<std::string> options;
    const char *trim;
};

// With a/b the video frames per millisecond: first = nearest to start * a / b
// (halves up), last = first + (length * a + carry) / b - 1, rounded down;
// with -a, carry = (length * a + carry) mod b after each run.
const format_case worked_cases[] = {
    // 30/1001: 63990 / 1001 = 63.9; (192000 + 1001) / 2002 = 96.4; 127980 /
    // 1001 = 127.9. With -a carry 927, then (127980 + 927) mod 1001 = 779.
    {{}, "trim(0,62)++trim(96,222)"},
    {{"-a"}, "trim(0,63)++trim(96,223)"},
    {{"-f", "avs"}, "trim(0,62)++trim(96,222)"},
    {{"-f", "vpy"}, "clip[0:63] + clip[96:223]"},
    {{"-f", "vpy", "-a"}, "clip[0:64] + clip[96:224]"},
    {{"-v", "30000/1001"}, "trim(0,62)++trim(96,222)"},
    // 25: 1/40. 2133 / 40 = 53.3; (6400 + 40) / 80 = 80.5; 4266 / 40 = 106.7.
    // With -a carry 13, 2146 / 40 = 53.7; carry 4279 mod 40 = 39, 4305 / 40 =
    // 107.6.
    {{"-v", "25"}, "trim(0,52)++trim(80,185)"},
    {{"-v", "25", "-a"}, "trim(0,52)++trim(80,186)"},
    {{"-v", "25/1", "-f", "vpy"}, "clip[0:53] + clip[80:186]"},
    {{"-v", "25000/1000", "-f", "vpy", "-a"}, "clip[0:53] + clip[80:187]"},
    // 24/1001. 51192 / 1001 = 51.1; (153600 + 1001) / 2002 = 77.2; 102384 /
    // 1001 = 102.3. With -a carry 141, 51333 / 1001 = 51.3; carry 102525 mod
    // 1001 = 423, 102807 / 1001 = 102.7.
    {{"-v", "24000/1001"}, "trim(0,50)++trim(77,178)"},
    {{"-v", "24000/1001", "-a"}, "trim(0,50)++trim(77,178)"},
    {{"-v", "24000/1001", "-f", "vpy"}, "clip[0:51] + clip[77:179]"},
    // 60/1001. 127980 / 1001 = 127.9; (384000 + 1001) / 2002 = 192.3; 255960
    // / 1001 = 255.7. With -a carry 853, 128833 / 1001 = 128.7; carry 256813
    // mod 1001 = 557, 256517 / 1001 = 256.3.
    {{"-v", "60000/1001"}, "trim(0,126)++trim(192,446)"},
    {{"-v", "60000/1001", "-a"}, "trim(0,127)++trim(192,447)"},
    {{"-v", "60000/1001", "-f", "vpy", "-a"}, "clip[0:128] + clip[192:448]"},
    // The texts of -s and -e stand behind the numbers in either form.
    {{"-f", "vpy", "-s", "+a", "-e", "+b"}, "clip[0+a:63+b] + clip[96+a:223+b]"},
    {{"-f", "vpy", "-s", "+音", "-e", "-1"}, "clip[0+音:63-1] + clip[96+音:223-1]"},
    // A later -f or -v replaces an earlier one, a bad one too.
    {{"-f", "xyz", "-f", "vpy", "-v", "0", "-v", "25"}, "clip[0:53] + clip[80:186]"},
};

TEST_F(TolvaneFormats, WorkedExampleInEachFormAndRate) {
    input("rec.aac", worked_stream);
    const std::string console = run({"-i", "rec.aac", "-o", "f"}).out;
    for (const format_case &c : worked_cases) {
        std::vector<std::string> args = {"-i", "rec.aac", "-o", "f"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        program_result r = run(args);
        const std::string where = ::testing::PrintToString(c.options);
        EXPECT_EQ(r.status, 0) << where;
        EXPECT_EQ(trim_text("f"), c.trim) << where;
        // Neither option prints a line; -a adds its job line only.
        const bool aac = r.out.find("out aacfile") != std::string::npos;
        EXPECT_EQ(after_job_lines(r.out), after_job_lines(console)) << where;
        EXPECT_EQ(aac, std::string(where).find("-a") != std::string::npos) << where;
    }
}

// 1 frame of the target, 5 others, 1 of the target: runs of 21 ms from 0 and
// from 128 ms. At 30/1001 630 / 1001 = 0.6, so without -a both runs end a
// frame before they start, and VapourSynth gets no slice at all; with -a the
// carry 630 gives the first a frame, 259 leaves the second without one.
// At 25 (1/40): 21 / 40 = 0.5; the second starts at (256 + 40) / 80 = 3.7;
// with -a carry 21, 42 / 40 = 1.05, then carry 2, 23 / 40 = 0.6.
const format_case one_frame_cases[] = {
    {{}, "trim(0,-1)++trim(4,3)"},
    {{"-a"}, "trim(0,0)++trim(4,3)"},
    {{"-f", "vpy"}, ""},
    {{"-f", "vpy", "-a"}, "clip[0:1]"},
    {{"-v", "25"}, "trim(0,-1)++trim(3,2)"},
    {{"-v", "25", "-a"}, "trim(0,0)++trim(3,2)"},
    {{"-v", "25", "-f", "vpy", "-a"}, "clip[0:1]"},
};

TEST_F(TolvaneFormats, OneFrameRunsAndEmptySlices) {
    input("one.aac", adts_frames(1, 2) + adts_frames(5, 6) + adts_frames(1, 2));
    for (const format_case &c : one_frame_cases) {
        std::vector<std::string> options = {"-t", "2"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(trim_of("one.aac", options), c.trim) << ::testing::PrintToString(c.options);
    }
}

// A slice left out takes no separator with it: the first element written
// stands at the start of the file. Runs: 1 frame from 0; 100 from frame 6
// (128 ms: (7680 + 1001) / 2002 = 4.3, 63990 / 1001 = 63.9); 100 from frame
// 111 (2368 ms: (142080 + 1001) / 2002 = 71.5).
TEST_F(TolvaneFormats, ALeftOutRunTakesNoSeparator) {
    input("sep.aac", adts_frames(1, 2) + adts_frames(5, 6) + adts_frames(100, 2) +
                         adts_frames(5, 6) + adts_frames(100, 2));
    EXPECT_EQ(trim_of("sep.aac", {}), "trim(0,-1)++trim(4,66)++trim(71,133)");
    EXPECT_EQ(trim_of("sep.aac", {"-f", "vpy"}), "clip[4:67] + clip[71:134]");
}

TEST_F(TolvaneFormats, TheLargestDelayAtARateOfNoCommonFactor) {
    // 999999 frames in 1000 ms. The run starts at 2147483647 ms:
    // 2147483647 * 999999 / 1000 = 2147481499516.353, nearest 2147481499516.
    // 3 frames at 8000 Hz last 384 ms: 384 * 999999 / 1000 = 383999.6.
    input("big delay2147483647ms.aac", adts_frames(3, 2, 11));
    EXPECT_EQ(trim_of("big delay2147483647ms.aac", {"-v", "999999"}),
              "trim(2147481499516,2147481883514)");
    EXPECT_EQ(trim_of("big delay2147483647ms.aac", {"-v", "999999", "-f", "vpy"}),
              "clip[2147481499516:2147481883515]");
}

TEST_F(TolvaneFormats, WordsAndRatesThatAreRefused) {
    input("x.aac", adts_frames(2, 2));
    const struct {
        std::vector<std::string> args;
        const std::string &line;
    } cases[] = {
        {{"-i", "x.aac", "-f", "AVS"}, bad_format},
        {{"-i", "x.aac", "-f", ""}, bad_format},
        {{"-i", "x.aac", "-f", "vpy "}, bad_format},
        {{"-i", "x.aac", "-f", "vp"}, bad_format},
        {{"-i", "x.aac", "-f", "avs", "-f", "txt"}, bad_format},
        // In order: the input, -t, -f, -v.
        {{"-f", "xyz", "-v", "0"}, no_input},
        {{"-i", "x.aac", "-t", "9", "-f", "xyz", "-v", "0"}, bad_target},
        {{"-i", "x.aac", "-v", "0", "-f", "xyz"}, bad_format},
        {{"-i", "x.aac", "-v", "0"}, bad_rate},
        {{"-i", "x.aac", "-v", ""}, bad_rate},
        {{"-i", "x.aac", "-v", "1000001"}, bad_rate},
        {{"-i", "x.aac", "-v", "25/0"}, bad_rate},
        {{"-i", "x.aac", "-v", "25/"}, bad_rate},
        {{"-i", "x.aac", "-v", "/25"}, bad_rate},
        {{"-i", "x.aac", "-v", "1/1000001"}, bad_rate},
        {{"-i", "x.aac", "-v", "30000/1001/2"}, bad_rate},
        {{"-i", "x.aac", "-v", "+25"}, bad_rate},
        {{"-i", "x.aac", "-v", " 25"}, bad_rate},
        {{"-i", "x.aac", "-v", "25 "}, bad_rate},
        {{"-i", "x.aac", "-v", "29.97"}, bad_rate},
        {{"-i", "x.aac", "-v", "0x19"}, bad_rate},
        {{"-i", "x.aac", "-v", "-25"}, bad_rate},
        {{"-i", "x.aac", "-v", "99999999999999999999999"}, bad_rate},
        {{"-i", "x.aac", "-v", "25", "-v", "abc"}, bad_rate},
        // -c after -v; the words are whole and lower case.
        {{"-i", "x.aac", "-c", "x", "-v", "0"}, bad_rate},
        {{"-i", "x.aac", "-c", "Decoded"}, bad_count},
        {{"-i", "x.aac", "-c", "al"}, bad_count},
        {{"-i", "x.aac", "-c", ""}, bad_count},
        {{"-i", "x.aac", "-c", "all", "-c", "every"}, bad_count},
        {{"-i", "-", "-c", "x"}, bad_count},
    };
    for (const auto &c : cases) {
        program_result r = run(c.args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.line) << ::testing::PrintToString(c.args);
    }
    EXPECT_FALSE(file_exists(dir + "/x_trim.txt"));
    // For ADTS the count changes nothing.
    for (const char *count : {"decoded", "all"}) {
        program_result r = run({"-i", "x.aac", "-t", "2", "-c", count});
        EXPECT_EQ(r.status, 0) << count;
        EXPECT_EQ(r.out, job("x.aac", "x", false) + "2chを抽出します。\n00:00:00.000 - 00:00:00.042\n") << count;
    }
    for (const char *rate : {"1", "1000000", "1000000/1", "1/1000000", "1000000/1000000", "025",
                             "30000/001001"}) {
        program_result r = run({"-i", "x.aac", "-t", "2", "-v", rate});
        EXPECT_EQ(r.status, 0) << rate;
        EXPECT_EQ(r.out, job("x.aac", "x", false) + "2chを抽出します。\n00:00:00.000 - 00:00:00.042\n")
            << rate;
    }
}

// ---- the VapourSynth text, evaluated --------------------------------------------

#ifndef _WIN32
// A stand-in for a VapourSynth clip: frames numbered from 0, slices that end
// exclusive and refuse to be empty or to run past the end, and "+" that joins
// two clips. It evaluates the trim text with `clip` bound to a clip of
// argv[1] frames and prints the frame numbers of the result.
const char *clip_stand_in = R"(
import sys
class Clip:
    def __init__(self, frames):
        self.frames = list(frames)
    def __getitem__(self, key):
        if not isinstance(key, slice) or key.step is not None:
            raise TypeError("only slices")
        if not 0 <= key.start < key.stop <= len(self.frames):
            raise IndexError("empty slice or past the end")
        return Clip(self.frames[key.start:key.stop])
    def __add__(self, other):
        return Clip(self.frames + other.frames)
text = open(sys.argv[2], encoding="utf-8").read()
result = eval(text, {"clip": Clip(range(int(sys.argv[1])))}) if text else Clip([])
print(",".join(str(f) for f in result.frames))
)";

// The frames that a chain of trim(first,last) elements holds: first to last,
// both included; an element whose last is below its first holds none.
std::string frames_of_avs_chain(const std::string &chain) {
    std::string frames;
    size_t at = 0;
    while ((at = chain.find("trim(", at)) != std::string::npos) {
        at += 5;
        const long long first = std::strtoll(chain.c_str() + at, nullptr, 10);
        const long long last = std::strtoll(chain.c_str() + chain.find(',', at) + 1, nullptr, 10);
        for (long long f = first; f <= last; ++f) frames += (frames.empty() ? "" : ",") + std::to_string(f);
    }
    return frames;
}

#endif

TEST_F(TolvaneFormats, TheVapourSynthTextHoldsTheFramesOfTheAviSynthChain) {
#ifdef _WIN32
    GTEST_SKIP() << "runs python3 of the build machine";
#else
    const std::string python = program_on_path("python3");
    if (python.empty()) GTEST_SKIP() << "python3 is not on PATH";
    // The interpreter may be a wrapper that needs PATH and HOME.
    const std::vector<std::string> env = {"LC_ALL=C.UTF-8", std::string("PATH=") + std::getenv("PATH"),
                                          std::string("HOME=") + (std::getenv("HOME") ? std::getenv("HOME") : "/")};
    const struct {
        std::string stream;
        std::vector<std::string> options;
    } cases[] = {
        {worked_stream, {}},
        {worked_stream, {"-a"}},
        {worked_stream, {"-v", "25"}},
        {worked_stream, {"-v", "60000/1001", "-a"}},
        {worked_stream, {"-v", "120000/1001"}},
        {adts_frames(1, 2) + adts_frames(5, 6) + adts_frames(1, 2), {"-t", "2", "-a"}},
        // No run holds a whole video frame: no slice, an empty text.
        {adts_frames(1, 2) + adts_frames(5, 6) + adts_frames(1, 2), {"-t", "2"}},
        {adts_frames(1, 2) + adts_frames(5, 6) + adts_frames(100, 2, 4) + adts_frames(5, 6) +
             adts_frames(100, 2, 7) + adts_frames(1, 6) + adts_frames(1, 2),
         {"-t", "2", "-a", "-v", "24000/1001"}},
    };
    for (const auto &c : cases) {
        const std::string where = ::testing::PrintToString(c.options);
        input("e.aac", c.stream);
        std::vector<std::string> avs = c.options, vpy = c.options;
        vpy.insert(vpy.end(), {"-f", "vpy"});
        const std::string frames = frames_of_avs_chain(trim_of("e.aac", avs));
        trim_of("e.aac", vpy);
        program_result evaluated =
            run_program(python, {"-c", clip_stand_in, "100000", dir + "/f_trim.txt"}, dir, env);
        EXPECT_EQ(evaluated.status, 0) << where << evaluated.err;
        EXPECT_EQ(evaluated.out, frames + "\n") << where;
        const bool no_frames = c.options == std::vector<std::string>{"-t", "2"};
        EXPECT_EQ(frames.empty(), no_frames) << where;
    }
#endif
}

}  // namespace
