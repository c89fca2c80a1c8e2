// End-to-end: the built quenlid in a scratch directory, its console bytes,
// exit status and chapter file.
#include "program_run.h"
#include "quenlid_lines.h"
#include "tool_run.h"
#include "wave_fixture.h"

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

// ffmpeg making 3 s of a tone, silent from 1 to 1.5 s, as 16-bit stereo; the
// caller names the output.
const std::string ffmpeg_tone_with_a_pause =
    "ffmpeg -v error -f lavfi -i \"aevalsrc='if(between(t,1,1.5),0,0.5*sin(2*PI*440*t))':"
    "s=48000:d=3\" -ac 2 -c:a pcm_s16le";

// The same as ffmpeg's arguments, with the output's behind them.
std::vector<std::string> tone_with_a_pause_args(const std::vector<std::string> &output) {
    std::vector<std::string> args = {"-v",     "error", "-f", "lavfi",
                                     "-i",     "aevalsrc='if(between(t,1,1.5),0,0.5*sin(2*PI*440*t))':s=48000:d=3",
                                     "-ac",    "2",     "-c:a", "pcm_s16le"};
    args.insert(args.end(), output.begin(), output.end());
    return args;
}

class Quenlid : public testing::Test {
protected:
    void SetUp() override { dir_ = make_scratch_dir(); }
    void TearDown() override { remove_tree(dir_); }

    // The console as UTF-8 text, whatever the platform writes (console_text).
    program_result run(const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {"LC_ALL=C.UTF-8"}) {
        program_result r = run_program(QUENLID_PATH, args, dir_, env);
        r.out = console_text(r.out);
        return r;
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // A chapter file with "\n" line ends, whatever the platform's text files end
    // their lines with.
    std::string chapter_text(const std::string &name) const { return console_text(read_file(path(name))); }

    std::string dir_;
};

// 3 s at 48000 Hz with one silence of 300 ms from frame 24001, a shorter one
// and one to the end.
std::string worked_example_wave() {
    return riff_wave(pcm_fmt_chunk(48000) +
                     chunk("data", loud_frames(24000) + silent_frames(14400) + loud_frames(57600) +
                                       silent_frames(4800) + loud_frames(38400) + silent_frames(4800)));
}

TEST_F(Quenlid, NoArgumentsAsksForTheInput) {
    program_result r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_input);
    EXPECT_EQ(r.err, "");
}

// "/?" is the Windows habit for help; on Linux it is a word that is no
// option, like any other.
TEST_F(Quenlid, SlashQuestionMarkIsHelpOnWindowsOnly) {
#ifdef _WIN32
    const std::string expected = help_text;
#else
    const std::string expected = stray_word("/?");
#endif
    for (const auto &args : std::vector<std::vector<std::string>>{{"/?"}, {"-m", "100", "/?"}}) {
        program_result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, expected);
    }
}

TEST_F(Quenlid, HelpWhereverItStands) {
    const std::vector<std::vector<std::string>> command_lines = {
        {"-h"},
        {"-p", "5", "-h"},
        {"-i", "rec.wav", "-h", "-p", "7"},
        {"rec.wav", "-h"},  // non-option words are moved behind the options
        {"-h", "-i"},
        {"-M", "900", "-h"},  // the help wins over a fault before it
        {"-m", "0.5", "-h"},
    };
    for (const auto &args : command_lines) {
        program_result r = run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, help_text) << args[0];
    }
    EXPECT_FALSE(file_exists(path("rec_chapter.txt")));
}

// The words from the first that is no option on are all no options.
TEST_F(Quenlid, PosixlyCorrectStopsAtTheFirstWord) {
    program_result r = run({"rec.wav", "-h"}, {"LC_ALL=C.UTF-8", "POSIXLY_CORRECT=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, stray_word("rec.wav"));
    r = run({"-i", "rec.wav", "-m", "100", "word", "-s", "x"}, {"LC_ALL=C.UTF-8", "POSIXLY_CORRECT=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, stray_word("word"));
}

TEST_F(Quenlid, OptionArgumentMayBeginWithADash) {
    program_result r = run({"-i", "-h"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job_lines("-h", "-h_chapter.txt") + cannot_open);
    EXPECT_FALSE(file_exists(path("-h_chapter.txt")));
}

TEST_F(Quenlid, PositionMustBe0To2) {
    const char *refused[] = {"3", "-1", "4294967296", "-4294967296", "0x3", "2147483648"};
    for (const char *p : refused) {
        program_result r = run({"-i", "rec.wav", "-p", p});
        EXPECT_EQ(r.status, 1) << p;
        EXPECT_EQ(r.out, bad_position) << p;
    }
    const char *taken[] = {"0", "1", "2", "0x2"};
    for (const char *p : taken) {
        program_result r = run({"-i", "rec.wav", "-p", p});
        EXPECT_EQ(r.status, 2) << p;
        EXPECT_EQ(r.out, job_lines("rec.wav", "rec_chapter.txt") + cannot_open) << p;
    }
    // A value that is no number is refused before the range is looked at.
    for (const char *p : {"abc", "2nd"}) {
        program_result r = run({"-i", "rec.wav", "-p", p});
        EXPECT_EQ(r.status, 1) << p;
        EXPECT_EQ(r.out, not_a_number('p', p)) << p;
    }
    // The missing input is reported first.
    program_result r = run({"-p", "5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_input);
}

TEST_F(Quenlid, JobLinesShowSettingsOffTheirDefaults) {
    struct case_t {
        std::vector<std::string> options;
        std::string lines;
    };
    const case_t cases[] = {
        {{}, ""},
        {{"-s", "0", "-m", "200"}, ""},
        {{"-s", "5"}, "無音範囲:5\n"},
        {{"-s", "200"}, "無音範囲:200\n"},
        {{"-m", "500"}, "無音時間が500ms以上で区切ります。\n"},
        {{"-m", "0x1f4"}, "無音時間が500ms以上で区切ります。\n"},
        {{"-s", "-5", "-m", "-100"}, "無音範囲:-5\n無音時間が-100ms以上で区切ります。\n"},
        {{"-m", "0"}, "無音時間が0ms以上で区切ります。\n"},
        {{"-s", "40000"}, "無音範囲:40000\n"},
        {{"-s", "99999999999"}, "無音範囲:2147483647\n"},
        {{"-m", "-99999999999"}, "無音時間が-2147483648ms以上で区切ります。\n"},
        {{"-s", "1", "-s", "2"}, "無音範囲:2\n"},
    };
    for (const case_t &c : cases) {
        std::vector<std::string> args = {"-i", "rec.wav"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        program_result r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, job_lines("rec.wav", "rec_chapter.txt") + c.lines + cannot_open)
            << c.lines;
    }
}

// The command line is refused after them, with its line on standard output.
TEST_F(Quenlid, ParserComplaintsGoToStandardError) {
    program_result r = run({"-x", "-i", "rec.wav", "-i"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, bad_option);
    EXPECT_NE(r.err, "");

    r = run({"-i"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, bad_option);
    EXPECT_NE(r.err, "");

    r = run({"-i", "rec.wav", "-s", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, not_a_number('s', "x"));
    EXPECT_EQ(r.err, "");

    r = run({"-i", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_input);
}

TEST_F(Quenlid, WorkedExampleAt48000Hz) {
    write_file(path("example.wav"), worked_example_wave());
    const char *clocks[] = {"00:00:00.500", "00:00:00.650", "00:00:00.800"};
    for (int position = 0; position <= 2; ++position) {
        program_result r = run({"-i", "example.wav", "-p", std::to_string(position)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, job_lines("example.wav", "example_chapter.txt") + clocks[position] +
                             "  0.300秒\n");
        EXPECT_EQ(chapter_text("example_chapter.txt"), std::string(clocks[position]) + "\n");
    }
}

TEST_F(Quenlid, OutputNameGivenIsUsedUnchanged) {
    write_file(path("example.wav"), worked_example_wave());
    program_result r = run({"-i", "example.wav", "-o", "chapters.list"});
    EXPECT_EQ(r.out, job_lines("example.wav", "chapters.list") + "00:00:00.500  0.300秒\n");
    EXPECT_EQ(chapter_text("chapters.list"), "00:00:00.500\n");
    EXPECT_FALSE(file_exists(path("example_chapter.txt")));

    r = run({"-i", "example.wav", "-o", ""});
    EXPECT_EQ(r.out, job_lines("example.wav", "example_chapter.txt") + "00:00:00.500  0.300秒\n");
    EXPECT_TRUE(file_exists(path("example_chapter.txt")));
}

TEST_F(Quenlid, ThresholdAndMinimumReachTheScan) {
    // Samples of +-3 between loud stretches: 10 ms, then 2 ms.
    std::string quiet10, quiet2;
    for (int i = 0; i < 480; ++i) quiet10 += frame(3, -3);
    for (int i = 0; i < 96; ++i) quiet2 += frame(-3, 3);
    write_file(path("q.wav"), riff_wave(pcm_fmt_chunk(48000) +
                                        chunk("data", loud_frames(48) + quiet10 + loud_frames(48) +
                                                          quiet2 + loud_frames(48))));
    program_result r = run({"-i", "q.wav", "-s", "3", "-m", "2"});
    EXPECT_EQ(r.out, job_lines("q.wav", "q_chapter.txt") + "無音範囲:3\n" +
                         "無音時間が2ms以上で区切ります。\n" + "00:00:00.001  0.010秒\n" +
                         "00:00:00.012  0.002秒\n");
    r = run({"-i", "q.wav", "-s", "3", "-m", "3"});
    EXPECT_EQ(chapter_text("q_chapter.txt"), "00:00:00.001\n");
    r = run({"-i", "q.wav", "-s", "2", "-m", "0"});
    EXPECT_EQ(chapter_text("q_chapter.txt"), "");
    r = run({"-i", "q.wav", "-s", "3", "-m", "-100"});
    EXPECT_EQ(chapter_text("q_chapter.txt"), "");
}

TEST_F(Quenlid, ByteLineForAnUnknownChunkKeepsItsPlace) {
    write_file(path("list.wav"),
               riff_wave(chunk("LIST", "INFOabc") + pcm_fmt_chunk(1000) +
                         chunk("data", loud_frames(1) + silent_frames(200) + loud_frames(1)) +
                         chunk("id3 ", std::string(10, 'x'))));
    program_result r = run({"-i", "list.wav", "-s", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job_lines("list.wav", "list_chapter.txt") + "無音範囲:1\n" +
                         "未対応chunkID:LIST size:7\n" + "00:00:00.002  0.200秒\n" +
                         "未対応chunkID:id3  size:10\n");
}

TEST_F(Quenlid, CoreFailuresEndWithStatus2) {
    write_file(path("text.wav"), "this is no wave file");
    program_result r = run({"-i", "text.wav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job_lines("text.wav", "text_chapter.txt") + not_wave);
    EXPECT_EQ(chapter_text("text_chapter.txt"), "");

    r = run({"-i", "absent.wav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job_lines("absent.wav", "absent_chapter.txt") + cannot_open);
    EXPECT_FALSE(file_exists(path("absent_chapter.txt")));

    write_file(path("cut.wav"), riff_wave(pcm_fmt_chunk(1000) +
                                          chunk_claiming("data", 1000000,
                                                         loud_frames(1) + silent_frames(300) +
                                                             loud_frames(1) + silent_frames(9))));
    r = run({"-i", "cut.wav", "-o", "cut.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job_lines("cut.wav", "cut.txt") + "00:00:00.002  0.300秒\n" +
                         read_failed);
    EXPECT_EQ(chapter_text("cut.txt"), "00:00:00.002\n");
}

TEST_F(Quenlid, AFolderAsInputIsNotOpened) {
    std::filesystem::create_directory(path("rec.wav"));
    for (const auto &more : std::vector<std::vector<std::string>>{{}, {"-o", "c.txt"}, {"-m", "500"}}) {
        std::vector<std::string> args = {"-i", "rec.wav"};
        args.insert(args.end(), more.begin(), more.end());
        const std::string out = more.empty() || more[0] != "-o" ? "rec_chapter.txt" : "c.txt";
        program_result r = run(args);
        EXPECT_EQ(r.status, 2) << out;
        const std::string settings = more.size() > 0 && more[0] == "-m" ? "無音時間が500ms以上で区切ります。\n" : "";
        EXPECT_EQ(r.out, job_lines("rec.wav", out) + settings + cannot_open) << out;
        EXPECT_FALSE(file_exists(path(out))) << out;
    }
}

TEST_F(Quenlid, AReadErrorIsAFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /proc/self/mem, whose first read fails, which Windows lacks";
#else
    // /proc/self/mem opens, and a read at its first byte (page 0, never
    // mapped) fails with EIO: a read failure, not a file that is no WAVE.
    program_result r = run({"-i", "/proc/self/mem", "-o", "c.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job_lines("/proc/self/mem", "c.txt") + read_failed);
    EXPECT_EQ(chapter_text("c.txt"), "");
#endif
}

TEST_F(Quenlid, FileNameBytesOutsideTheLocaleAreKept) {
#ifdef _WIN32
    GTEST_SKIP() << "names arrive as UTF-16 on Windows: no undecodable bytes";
#else
    const std::string in_name = "caf\xe9 \xff.wav";
    const std::string out_name = "caf\xe9 \xff_chapter.txt";
    write_file(path(in_name), worked_example_wave());
    program_result r = run({"-i", in_name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job_lines(in_name, out_name) + "00:00:00.500  0.300秒\n");
    EXPECT_EQ(chapter_text(out_name), "00:00:00.500\n");
#endif
}

TEST_F(Quenlid, JapaneseFileNames) {
    write_file(path("録音.wav"), worked_example_wave());
    program_result r = run({"-i", "録音.wav", "-p", "2"});
    EXPECT_EQ(r.out, job_lines("録音.wav", "録音_chapter.txt") + "00:00:00.800  0.300秒\n");
    EXPECT_EQ(chapter_text("録音_chapter.txt"), "00:00:00.800\n");
}

TEST_F(Quenlid, LongNamesAreCutTo1023Characters) {
    const std::string long_in(1030, 'i');
    const std::string long_out(1500, 'o');
    program_result r = run({"-i", long_in, "-o", long_out});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job_lines(std::string(1023, 'i'), std::string(1023, 'o')) + cannot_open);

    r = run({"-i", std::string(1020, 'n')});
    EXPECT_EQ(r.out, job_lines(std::string(1020, 'n'), std::string(1011, 'n') + "_chapter.txt") +
                         cannot_open);
}

TEST_F(Quenlid, PlainCLocaleStillPrintsUtf8) {
#ifdef _WIN32
    GTEST_SKIP() << "the C locale and its coercion are Linux only";
#else
    const std::vector<std::vector<std::string>> environments = {
        {"LC_ALL=C"}, {"LC_ALL=POSIX"}, {}, {"LANG=xx_XX.UTF-8"}, {"LC_ALL=C", "LC_CTYPE=C.UTF-8"},
    };
    write_file(path("録音.wav"), "RIFF");
    for (const auto &env : environments) {
        program_result r = run({"-i", "録音.wav"}, env);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, job_lines("録音.wav", "録音_chapter.txt") + not_wave)
            << (env.empty() ? "no environment" : env[0]);
    }
#endif
}

}  // namespace

namespace {

TEST_F(Quenlid, FullDiskIsReportedWhenTheChapterFileIsClosed) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /dev/full, which Windows lacks";
#else
    write_file(path("example.wav"), worked_example_wave());
    ASSERT_EQ(symlink("/dev/full", path("full.txt").c_str()), 0);
    program_result r = run({"-i", "example.wav", "-o", "full.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job_lines("example.wav", "full.txt") + "00:00:00.500  0.300秒\n" +
                         chapter_failed);
#endif
}

}  // namespace

// ---- inputs that cannot seek ---------------------------------------------------

namespace {

// Everything behind the two job lines, which name the input and so differ.
std::string after_job_lines(const std::string &console) {
    size_t at = console.find("outfile = ");
    return console.substr(console.find('\n', at) + 1);
}

class QuenlidPipe : public Quenlid {
protected:
    // The program reads its standard input (-i -), fed by `command` through a pipe.
    program_result run_piped(const std::string &command, const std::vector<std::string> &args) {
        std::vector<std::string> sh = {"-c", command + " | \"$0\" -i - \"$@\"", QUENLID_PATH};
        sh.insert(sh.end(), args.begin(), args.end());
        return run_program("/bin/sh", sh, dir_, {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"});
    }
    void expect_pipe_gives_what_the_file_gives(const std::string &wave_name, const std::string &feed) {
        program_result from_file = run({"-i", wave_name, "-o", "file.txt", "-m", "100"});
        program_result from_pipe = run_piped(feed, {"-o", "pipe.txt", "-m", "100"});
        EXPECT_EQ(from_pipe.status, from_file.status);
        EXPECT_EQ(after_job_lines(from_pipe.out), after_job_lines(from_file.out));
        EXPECT_EQ(chapter_text("pipe.txt"), chapter_text("file.txt"));
    }
};

// Every place where the walk steps over bytes: an unknown chunk with a pad
// byte, the rest of a long "fmt " chunk, the 1 to 3 bytes behind the last
// whole frame and the data chunk's pad byte, then a chunk behind the data.
TEST_F(QuenlidPipe, SteppedOverBytesAreReadFromAPipe) {
#ifdef _WIN32
    GTEST_SKIP() << "feeds the program through a POSIX shell pipe";
#else
    const std::string data = loud_frames(10) + silent_frames(150) + loud_frames(5) + "\x01\x02\x03";
    write_file(path("steps.wav"),
               riff_wave(chunk("LIST", std::string(25, 'L')) +
                         fmt_chunk(1, 2, 4000, 16, le16(22) + std::string(22, 'x')) + chunk("data", data) +
                         chunk("junk", std::string(9, 'j'))));
    expect_pipe_gives_what_the_file_gives("steps.wav", "cat steps.wav");
    EXPECT_EQ(after_job_lines(run({"-i", "steps.wav", "-m", "100"}).out),
              "無音時間が100ms以上で区切ります。\n" + unknown_line("LIST", 25) +
                  "00:00:00.011  0.150秒\n" + unknown_line("junk", 9));
#endif
}

// ffmpeg writing to a pipe puts a LIST chunk before the samples and leaves
// the sizes unknown.
TEST_F(QuenlidPipe, AWaveStreamedByFfmpeg) {
    if (!tool_available("ffmpeg")) GTEST_SKIP() << tool_missing_reason("ffmpeg");
    const program_result streamed = run_tool("ffmpeg", tone_with_a_pause_args({"-f", "wav", "-"}), dir_);
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    ASSERT_NE(streamed.out.find("LIST"), std::string::npos);
    write_file(path("streamed.wav"), streamed.out);
    // Its bytes through a pipe of the test.
    program_input fed;
    fed.from = program_input::pipe;
    fed.bytes = streamed.out;
    const program_result from_file = run({"-i", "streamed.wav", "-o", "file.txt", "-m", "100"});
    program_result from_pipe = run_program_with_input(QUENLID_PATH, {"-i", "-", "-o", "pipe.txt", "-m", "100"}, dir_, fed);
    from_pipe.out = console_text(from_pipe.out);
    EXPECT_EQ(from_pipe.status, from_file.status);
    EXPECT_EQ(after_job_lines(from_pipe.out), after_job_lines(from_file.out));
    EXPECT_EQ(chapter_text("pipe.txt"), chapter_text("file.txt"));
    EXPECT_NE(chapter_text("pipe.txt"), "");
#ifndef _WIN32
    // And ffmpeg itself writing into the pipe while quenlid reads it.
    expect_pipe_gives_what_the_file_gives("streamed.wav", ffmpeg_tone_with_a_pause + " -f wav -");
#endif
}

}  // namespace

namespace {

// WAVE files as ffmpeg writes them, where it is installed. The test signal:
// 2.5 s of a 440 Hz tone at half scale, digital zero from 1.0 to 1.5 s,
// both ends included, so that samples n = rate to 1.5 * rate are zero and
// the silence runs from frame rate + 1 to frame 1.5 * rate + 1. (The tone
// is zero in single frames where it crosses zero; -m 200 ignores them.)
// bitexact leaves out the LIST chunk naming the ffmpeg version.
class QuenlidFromFfmpeg : public Quenlid {
protected:
    void SetUp() override {
        Quenlid::SetUp();
        if (!tool_available("ffmpeg")) GTEST_SKIP() << tool_missing_reason("ffmpeg");
    }

    // Runs ffmpeg with the output options and the output ("-" for standard
    // output, which is a pipe); returns what it wrote there.
    std::string ffmpeg(uint32_t rate, const std::vector<std::string> &output) {
        std::vector<std::string> args = {
            "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
            "aevalsrc=exprs=if(between(t\\,1\\,1.5)\\,0\\,0.5*sin(2*PI*440*t)):s=" +
                std::to_string(rate) + ":d=2.5:c=stereo",
            "-c:a", "pcm_s16le", "-fflags", "+bitexact", "-flags:a", "+bitexact", "-f", "wav"};
        args.insert(args.end(), output.begin(), output.end());
        program_result r = run_tool("ffmpeg", args, dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // The chapter line of each -p, one run each.
    std::vector<std::string> chapter_lines(const std::string &name) {
        std::vector<std::string> lines;
        for (const char *position : {"0", "1", "2"}) {
            program_result r = run({"-i", name, "-o", "out.txt", "-p", position});
            EXPECT_EQ(r.status, 0);
            const std::string job = job_lines(name, "out.txt");
            EXPECT_EQ(r.out.substr(0, job.size()), job);
            lines.push_back(r.out.substr(job.size()));
        }
        return lines;
    }
};

// 96000 Hz, 384000 bytes per second: silence from frame 96001, 48001 frames.
// -p 0: 96001 * 4000 / 384000 = 1000.01; -p 1: 96001 + 24000 = 120001,
// 1250.01; -p 2: 144002, 1500.02. Seconds: 48001 / 96 / 1000 = 0.50001.
const std::vector<std::string> lines_96000 = {
    "00:00:01.000  0.500秒\n", "00:00:01.250  0.500秒\n", "00:00:01.500  0.500秒\n"};

TEST_F(QuenlidFromFfmpeg, ExtensiblePcmAbove48000Hz) {
    ffmpeg(96000, {"hi.wav"});
    const std::string bytes = read_file(path("hi.wav"));
    ASSERT_GE(bytes.size(), 68u);
    ASSERT_EQ(bytes.substr(12, 8), "fmt " + le32(40)) << "not the 40-byte format of ffmpeg";
    ASSERT_EQ(bytes.substr(20, 2), le16(0xFFFE)) << "not the extensible format";
    EXPECT_EQ(chapter_lines("hi.wav"), lines_96000);
}

TEST_F(QuenlidFromFfmpeg, WrittenToAPipe) {
    // ffmpeg cannot go back to write the sizes: both stay all ones.
    const std::string bytes = ffmpeg(96000, {"-"});
    ASSERT_GE(bytes.size(), 68u);
    ASSERT_EQ(bytes.substr(4, 4), le32(0xFFFFFFFFu));
    ASSERT_EQ(bytes.substr(60, 8), "data" + le32(0xFFFFFFFFu));
    write_file(path("piped.wav"), bytes);
    EXPECT_EQ(chapter_lines("piped.wav"), lines_96000);
}

// The same source written in the layouts decoders write gives the chapters
// of its 16-bit stereo file: the silence is zero in every layout (128 in
// 8 bits), the tone is not, and times depend on the frames alone.
TEST_F(QuenlidFromFfmpeg, EveryLayoutGivesTheChaptersOfStereo16Bit) {
    ffmpeg(48000, {"stereo.wav"});
    const std::vector<std::string> stereo = chapter_lines("stereo.wav");
    ASSERT_EQ(stereo[0], "00:00:01.000  0.500秒\n");
    struct case_t {
        const char *name;
        const char *channels;
        const char *codec;
        uint16_t tag, bits;  // as written
    };
    const case_t cases[] = {
        {"mono.wav", "1", "pcm_s16le", 1, 16},    {"5.1.wav", "6", "pcm_s16le", 0xFFFE, 16},
        {"s24.wav", "2", "pcm_s24le", 0xFFFE, 24}, {"s32.wav", "2", "pcm_s32le", 0xFFFE, 32},
        {"f32.wav", "2", "pcm_f32le", 0xFFFE, 32}, {"u8.wav", "2", "pcm_u8", 1, 8},
        {"f64.wav", "1", "pcm_f64le", 0xFFFE, 64},
    };
    for (const case_t &c : cases) {
        ffmpeg(48000, {"-ac", c.channels, "-c:a", c.codec, c.name});
        const std::string bytes = read_file(path(c.name));
        ASSERT_GE(bytes.size(), 36u) << c.name;
        EXPECT_EQ(bytes.substr(20, 2), le16(c.tag)) << c.name;
        EXPECT_EQ(bytes.substr(34, 2), le16(c.bits)) << c.name;
        // Float files have a "fact" chunk before the samples.
        const std::string fact = c.codec[4] == 'f' ? unknown_line("fact", 4) : "";
        std::vector<std::string> want;
        for (const std::string &line : stereo) want.push_back(fact + line);
        EXPECT_EQ(chapter_lines(c.name), want) << c.name;
    }
}

TEST_F(QuenlidFromFfmpeg, Rf64At44100Hz) {
    // 176400 bytes per second: silence from frame 44101, 22051 frames. -p 0:
    // 44101 * 4000 / 176400 = 1000.02 (44 frames to the millisecond made
    // 1002); -p 1: 44101 + 11025 = 55126, 1250.02; -p 2: 66152, 1500.04.
    // Seconds: 22051 / 44.1 / 1000 = 0.50002.
    ffmpeg(44100, {"-rf64", "always", "rf.wav"});
    const std::string bytes = read_file(path("rf.wav"));
    ASSERT_GE(bytes.size(), 80u);
    ASSERT_EQ(bytes.substr(0, 4), "RF64");
    ASSERT_EQ(bytes.substr(12, 4), "ds64");
    ASSERT_EQ(bytes.substr(72, 8), "data" + le32(0xFFFFFFFFu));
    EXPECT_EQ(chapter_lines("rf.wav"),
              (std::vector<std::string>{"00:00:01.000  0.500秒\n", "00:00:01.250  0.500秒\n",
                                        "00:00:01.500  0.500秒\n"}));
}

}  // namespace

// ---- locales of the user -------------------------------------------------------

#ifndef _WIN32
#include <iconv.h>
#include <sys/stat.h>
#endif

namespace {

class QuenlidLocale : public Quenlid {
protected:
    // Compiles locale `name` from its sources into the test's own folder,
    // to be found through LOCPATH; "" when it was made, else why not.
    std::string make_locale(const std::string &source, const std::string &charmap,
                            const std::string &name) {
        const std::string localedef = program_on_path("localedef");
        if (localedef.empty()) return "localedef is not on PATH";
#ifndef _WIN32
        mkdir(path("locales").c_str(), 0755);
#endif
        run_program(localedef, {"-c", "-i", source, "-f", charmap, path("locales/" + name)}, dir_);
        if (!file_exists(path("locales/" + name + "/LC_CTYPE")))
            return "localedef could not make " + name + " from " + source + " and " + charmap;
        return "";
    }
    std::vector<std::string> environment(const std::string &name) const {
        return {"LOCPATH=" + path("locales"), "LC_ALL=" + name};
    }
    // What `locale -k` says of a keyword under the locale made.
    std::string locale_keyword(const std::string &name, const std::string &keyword) {
        return run_program("/usr/bin/locale", {"-k", keyword}, dir_, environment(name)).out;
    }
};

#ifndef _WIN32
std::string in_encoding(const std::string &utf8, const char *encoding) {
    iconv_t convert = iconv_open(encoding, "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1)) return "(no conversion to " + std::string(encoding) + ")";
    std::string in = utf8;
    std::string out(in.size() * 4, '\0');
    char *from = &in[0];
    char *to = &out[0];
    size_t from_left = in.size();
    size_t to_left = out.size();
    const size_t done = iconv(convert, &from, &from_left, &to, &to_left);
    iconv_close(convert);
    if (done == static_cast<size_t>(-1)) return "(not convertible)";
    out.resize(out.size() - to_left);
    return out;
}
#endif

TEST_F(QuenlidLocale, SecondsKeepTheirPointUnderADecimalComma) {
#ifdef _WIN32
    GTEST_SKIP() << "locales made with localedef are Linux only";
#else
    const std::string why = make_locale("de_DE", "UTF-8", "de_DE.UTF-8");
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(locale_keyword("de_DE.UTF-8", "decimal_point"), "decimal_point=\",\"\n");
    write_file(path("example.wav"), worked_example_wave());
    program_result r = run_program(QUENLID_PATH, {"-i", "example.wav", "-s", "0x10"}, dir_,
                                   environment("de_DE.UTF-8"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job_lines("example.wav", "example_chapter.txt") + "無音範囲:16\n" +
                         "00:00:00.500  0.300秒\n");
    EXPECT_EQ(read_file(path("example_chapter.txt")), "00:00:00.500\n");
#endif
}

TEST_F(QuenlidLocale, EveryLineInEucJp) {
#ifdef _WIN32
    GTEST_SKIP() << "locales made with localedef are Linux only";
#else
    const std::string why = make_locale("ja_JP", "EUC-JP", "ja_JP.eucJP");
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(locale_keyword("ja_JP.eucJP", "charmap"), "charmap=\"EUC-JP\"\n");
    // An id of a kanji in EUC-JP (0xB0 0xA1) and two bytes that are none:
    // the id's bytes come out as they are, the rest of the line in EUC-JP.
    const std::string id = "\xb0\xa1\xff\x01";
    write_file(path("録音.wav"), riff_wave(chunk("LIST", "INFOabc") + pcm_fmt_chunk(1000) +
                                           chunk("data", loud_frames(1) + silent_frames(200) +
                                                             loud_frames(1)) +
                                           chunk(id, "xy")));
    program_result r = run_program(QUENLID_PATH, {"-i", "録音.wav", "-m", "100"}, dir_,
                                   environment("ja_JP.eucJP"));
    EXPECT_EQ(r.status, 0);
    // The name's UTF-8 bytes go out as they came, as every name does.
    EXPECT_EQ(r.out, job_lines("録音.wav", "録音_chapter.txt") +
                         in_encoding("無音時間が100ms以上で区切ります。\n" + unknown_line("LIST", 7) +
                                         "00:00:00.002  0.200秒\n",
                                     "EUC-JP") +
                         in_encoding("未対応chunkID:", "EUC-JP") + id + " size:2\n");
    EXPECT_EQ(read_file(path("録音_chapter.txt")), "00:00:00.002\n");
#endif
}

}  // namespace

// ---- standard input, and the input never overwritten ---------------------------

namespace {

class QuenlidInput : public Quenlid {
protected:
    program_result run_on_input(const program_input &in, const std::vector<std::string> &args) {
        program_result r = run_program_with_input(QUENLID_PATH, args, dir_, in);
        r.out = console_text(r.out);
        return r;
    }
};

// A pipe (a Windows pipe on Windows) and a redirected file give what the
// file gives; the job line names standard input "-".
TEST_F(QuenlidInput, StandardInputGivesWhatTheFileGives) {
    const std::string wave = worked_example_wave();
    write_file(path("rec.wav"), wave);
    program_result from_file = run({"-i", "rec.wav", "-o", "file.txt", "-m", "100"});
    ASSERT_EQ(from_file.status, 0);
    ASSERT_NE(chapter_text("file.txt"), "");
    program_input pipe;
    pipe.from = program_input::pipe;
    pipe.bytes = wave;
    program_input redirect;
    redirect.from = program_input::file;
    redirect.path = path("rec.wav");
    for (const program_input *in : {&pipe, &redirect}) {
        const std::string where = in == &pipe ? "pipe" : "redirect";
        program_result r = run_on_input(*in, {"-i", "-", "-o", "in.txt", "-m", "100"});
        EXPECT_EQ(r.status, 0) << where;
        EXPECT_EQ(r.out.substr(0, 11), "infile = -\n") << where;
        EXPECT_EQ(after_job_lines(r.out), after_job_lines(from_file.out)) << where;
        EXPECT_EQ(chapter_text("in.txt"), chapter_text("file.txt")) << where;
    }
}

TEST_F(QuenlidInput, StandardInputNeedsAnOutputNameAndAFileNamedDashIsDotSlashDash) {
    program_result r = run({"-i", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, stdin_needs_output);
    EXPECT_EQ(run({"-i", "-", "-p", "3"}).out, bad_position);

    write_file(path("-"), worked_example_wave());
    r = run({"-i", "./-", "-o", "dash.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job_lines("./-", "dash.txt") + "00:00:00.500  0.300秒\n");
}

// The chapter file is the input, however it is named: refused before it is
// opened, the recording left as it was.
TEST_F(QuenlidInput, AChapterFileThatIsTheInputIsRefused) {
    const std::string wave = worked_example_wave();
    write_file(path("rec.wav"), wave);
    std::filesystem::create_directory(std::filesystem::u8path(path("sub")));
    std::vector<std::vector<std::string>> names = {{"rec.wav", "rec.wav"}, {"rec.wav", "./rec.wav"},
                                                   {"./rec.wav", "sub/../rec.wav"}, {"-", "rec.wav"}};
#ifdef _WIN32
    names.push_back({"rec.wav", "REC.WAV"});
    names.push_back({"Rec.Wav", "rec.wav"});
#else
    ASSERT_EQ(link(path("rec.wav").c_str(), path("hard.wav").c_str()), 0);
    ASSERT_EQ(symlink("rec.wav", path("soft.wav").c_str()), 0);
    names.push_back({"rec.wav", "hard.wav"});
    names.push_back({"rec.wav", "soft.wav"});
#endif
    for (const auto &name : names) {
        program_input in;
        if (name[0] == "-") {
            in.from = program_input::file;
            in.path = path("rec.wav");
        }
        program_result r = run_on_input(in, {"-i", name[0], "-o", name[1]});
        const std::string where = name[0] + " -o " + name[1];
        EXPECT_EQ(r.status, 2) << where;
        EXPECT_EQ(r.out, job_lines(name[0], name[1]) + same_file) << where;
        EXPECT_TRUE(read_file(path("rec.wav")) == wave) << where;
    }
}

// ffmpeg's WAVE on its standard output, straight into quenlid's standard input.
TEST_F(QuenlidInput, FfmpegPipedStraightIn) {
    if (!tool_available("ffmpeg")) GTEST_SKIP() << tool_missing_reason("ffmpeg");
    // What ffmpeg writes to a pipe, fed to quenlid through a pipe of the test.
    const program_result made =
        run_tool("ffmpeg", tone_with_a_pause_args({"-fflags", "+bitexact", "-flags:a", "+bitexact", "-f", "wav", "-"}),
                 dir_);
    ASSERT_EQ(made.status, 0) << made.err;
    program_input fed;
    fed.from = program_input::pipe;
    fed.bytes = made.out;
    program_result r = run_on_input(fed, {"-i", "-", "-o", "rec_chapter.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job_lines("-", "rec_chapter.txt") + "00:00:01.000  0.500秒\n");
    EXPECT_EQ(chapter_text("rec_chapter.txt"), "00:00:01.000\n");
#ifndef _WIN32
    // And ffmpeg itself writing into quenlid's standard input.
    const std::string make = ffmpeg_tone_with_a_pause + " -fflags +bitexact -flags:a +bitexact -f wav -";
    r = run_program("/bin/sh", {"-c", make + " | \"$0\" -i - -o rec_chapter.txt", QUENLID_PATH}, dir_,
                    {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job_lines("-", "rec_chapter.txt") + "00:00:01.000  0.500秒\n");
    EXPECT_EQ(chapter_text("rec_chapter.txt"), "00:00:01.000\n");
#endif
}

}  // namespace
