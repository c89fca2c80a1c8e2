// tolvane -r on damaged copies of a real recording: the sample made with
// ffmpeg's AAC encoder (frames 0-141 stereo, 142-330 5.1, 331-472 stereo, at
// 48 kHz: frame n starts at n * 1024 / 48 ms). Each copy is run with and
// without -r; with -r the console lines, the trim text and the AAC output are
// compared, and the AAC output must be whole frames that ffmpeg decodes
// without a word.
#include "adts_fixture.h"
#include "program_run.h"
#include "tolvane_lines.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const std::string sample_path = SAMPLES_DIR "/stereo-51-stereo.aac";

std::string change_lines(const std::string &first_51, const std::string &second_stereo) {
    return first_51 + " 6ch\n" + second_stereo + " 2ch\n";
}

class TolvaneResync : public ::testing::Test {
protected:
    std::string dir, sample;
    std::vector<size_t> starts;  // of the sample's frames

    void SetUp() override {
        dir = make_scratch_dir();
        sample = read_file(sample_path);
        starts = adts_frame_starts(sample);
        ASSERT_EQ(starts.size(), 473u);
    }
    void TearDown() override { remove_tree(dir); }

    size_t frame_length(size_t n) const {
        return (n + 1 < starts.size() ? starts[n + 1] : sample.size()) - starts[n];
    }
    // The console as UTF-8 text, whatever the platform writes (console_text).
    program_result run(const std::string &name, const std::vector<std::string> &options) {
        std::vector<std::string> args = {"-i", name};
        args.insert(args.end(), options.begin(), options.end());
        program_result r = run_program(TOLVANE_PATH, args, dir);
        r.out = console_text(r.out);
        return r;
    }
    std::string output(const std::string &name) { return read_file(dir + "/" + name); }

    // The AAC output holds whole frames, each passing the header test, and
    // ffmpeg decodes it without an error.
    void expect_whole_frames(const std::string &name, size_t frames) {
        const std::string aac = output(name);
        const std::vector<size_t> found = adts_frame_starts(aac);
        EXPECT_EQ(found.size(), frames) << name;
        EXPECT_EQ(adts_whole_frames_end(aac), aac.size()) << name << ": not a sequence of whole frames";
        if (!tool_available("ffmpeg") || !tool_available("ffprobe")) return;
        program_result decode = run_tool("ffmpeg", {"-nostdin", "-v", "error", "-i", name, "-f", "null", "-"}, dir);
        EXPECT_EQ(decode.status, 0) << name;
        EXPECT_EQ(decode.out + decode.err, "") << name << " does not decode cleanly";
        program_result count = run_tool(
            "ffprobe", {"-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", name},
            dir);
        EXPECT_EQ(count.out, std::to_string(frames) + "\n") << name;
    }
};

struct damaged_copy {
    const char *name;
    std::function<std::string(const std::string &sample, const std::vector<size_t> &starts)> make;
    // With -r -a, behind the job lines; the trim text; frames in the AAC output.
    std::function<std::string(const std::vector<size_t> &starts, size_t size)> console;
    std::string trim;
    size_t aac_frames;
    // Without -r: the last line printed, a failure.
    std::string failure_without_r;
};

// One transport packet's worth of bytes is 184.
std::string without_bytes(const std::string &bytes, size_t at, size_t count) {
    return bytes.substr(0, at) + bytes.substr(at + count);
}

const std::vector<damaged_copy> &damaged_copies() {
    static const std::vector<damaged_copy> copies = {
        // 184 bytes gone from 40 bytes into frame 50: frame 50 runs into what
        // is left of frame 51's place, and frame 51 now starts 184 bytes
        // early. Frame 50 is lost: everything after it is 21 ms earlier.
        {"packet_lost_in_a_target_run",
         [](const std::string &s, const std::vector<size_t> &st) { return without_bytes(s, st[50] + 40, 184); },
         [](const std::vector<size_t> &st, size_t) {
             return "00:00:00.000 2ch\n" +
                    skipped_line("00:00:01.066", st[50], st[51] - 184 - st[50]) +
                    change_lines("00:00:03.008", "00:00:07.040") +
                    "走査結果 : 2ch=283 6ch=189\n2chを抽出します。\n"
                    "00:00:00.000 - 00:00:03.008\n00:00:07.040 - 00:00:10.069\n";
         },
         "trim(0,89)++trim(211,301)", 283, broken},
        // The same in the 5.1 stretch (frame 250, at 5333 ms): the stereo
        // frames are all there, the second stretch 21 ms earlier.
        {"packet_lost_in_another_run",
         [](const std::string &s, const std::vector<size_t> &st) { return without_bytes(s, st[250] + 40, 184); },
         [](const std::vector<size_t> &st, size_t) {
             return "00:00:00.000 2ch\n00:00:03.029 6ch\n" +
                    skipped_line("00:00:05.333", st[250], st[251] - 184 - st[250]) +
                    "00:00:07.040 2ch\n走査結果 : 2ch=284 6ch=188\n2chを抽出します。\n"
                    "00:00:00.000 - 00:00:03.029\n00:00:07.040 - 00:00:10.069\n";
         },
         "trim(0,90)++trim(211,301)", 284, broken},
        // From 40 bytes before the end of frame 141, the last stereo frame,
        // into frame 142, the first 5.1 one: both are lost, and the damage
        // line stands where the change would be.
        {"packet_lost_across_a_change",
         [](const std::string &s, const std::vector<size_t> &st) { return without_bytes(s, st[142] - 40, 184); },
         [](const std::vector<size_t> &st, size_t) {
             return "00:00:00.000 2ch\n" + skipped_line("00:00:03.008", st[141], st[143] - 184 - st[141]) +
                    change_lines("00:00:03.008", "00:00:07.018") +
                    "走査結果 : 2ch=283 6ch=188\n2chを抽出します。\n"
                    "00:00:00.000 - 00:00:03.008\n00:00:07.018 - 00:00:10.047\n";
         },
         "trim(0,89)++trim(210,300)", 283, broken},
        // 37 stray bytes before the first frame: nothing else changes.
        {"stray_bytes_before_the_first_frame",
         [](const std::string &s, const std::vector<size_t> &) { return std::string(37, '\x17') + s; },
         [](const std::vector<size_t> &, size_t) {
             return skipped_line("00:00:00.000", 0, 37) + "00:00:00.000 2ch\n" +
                    change_lines("00:00:03.029", "00:00:07.061") +
                    "走査結果 : 2ch=284 6ch=189\n2chを抽出します。\n"
                    "00:00:00.000 - 00:00:03.029\n00:00:07.061 - 00:00:10.090\n";
         },
         "trim(0,90)++trim(212,302)", 284, broken},
        // Frame 100 (2133 ms) claims 20 bytes more than it holds: what
        // follows it is no header, so it is skipped whole.
        {"damaged_length_field",
         [](const std::string &s, const std::vector<size_t> &st) {
             std::string b = s;
             const size_t h = st[100];
             const unsigned length = static_cast<unsigned>(st[101] - st[100]) + 20;
             b[h + 3] = static_cast<char>((b[h + 3] & 0xFC) | ((length >> 11) & 3));
             b[h + 4] = static_cast<char>((length >> 3) & 0xFF);
             b[h + 5] = static_cast<char>((b[h + 5] & 0x1F) | ((length & 7) << 5));
             return b;
         },
         [](const std::vector<size_t> &st, size_t) {
             return "00:00:00.000 2ch\n" + skipped_line("00:00:02.133", st[100], st[101] - st[100]) +
                    change_lines("00:00:03.008", "00:00:07.040") +
                    "走査結果 : 2ch=283 6ch=189\n2chを抽出します。\n"
                    "00:00:00.000 - 00:00:03.008\n00:00:07.040 - 00:00:10.069\n";
         },
         "trim(0,89)++trim(211,301)", 283, broken},
        // The recording stopped 100 bytes into its last frame (472, at
        // 10069 ms): that frame is dropped and the stream ends.
        {"cut_last_frame",
         [](const std::string &s, const std::vector<size_t> &st) { return s.substr(0, st[472] + 100); },
         [](const std::vector<size_t> &, size_t) {
             return "00:00:00.000 2ch\n" + change_lines("00:00:03.029", "00:00:07.061") +
                    cut_last_frame_line("00:00:10.069", 100) +
                    "走査結果 : 2ch=283 6ch=189\n2chを抽出します。\n"
                    "00:00:00.000 - 00:00:03.029\n00:00:07.061 - 00:00:10.069\n";
         },
         "trim(0,90)++trim(212,302)", 283, survey_short},
        // The last header is damaged: frame 471 is then followed by no valid
        // header either, so both go, to the end of the input.
        {"damage_at_the_very_end",
         [](const std::string &s, const std::vector<size_t> &st) {
             std::string b = s;
             b[st[472]] = '\0';
             return b;
         },
         [](const std::vector<size_t> &st, size_t size) {
             return "00:00:00.000 2ch\n" + change_lines("00:00:03.029", "00:00:07.061") +
                    skipped_line("00:00:10.048", st[471], size - st[471]) +
                    "走査結果 : 2ch=282 6ch=189\n2chを抽出します。\n"
                    "00:00:00.000 - 00:00:03.029\n00:00:07.061 - 00:00:10.047\n";
         },
         "trim(0,90)++trim(212,300)", 282, broken},
    };
    return copies;
}

TEST_F(TolvaneResync, DamagedRecordingsWithAndWithoutR) {
    for (const damaged_copy &copy : damaged_copies()) {
        const std::string name = std::string(copy.name) + ".aac";
        const std::string bytes = copy.make(sample, starts);
        write_file(dir + "/" + name, bytes);
        const std::string base = copy.name;

        program_result r = run(name, {"-r", "-a"});
        EXPECT_EQ(r.status, 0) << copy.name;
        EXPECT_EQ(after_job_lines(r.out), copy.console(starts, bytes.size())) << copy.name;
        EXPECT_EQ(output(base + "_trim.txt"), copy.trim) << copy.name;
        expect_whole_frames(base + "_trim.aac", copy.aac_frames);

        // Without -r: the failure as before, and no output.
        remove((dir + "/" + base + "_trim.txt").c_str());
        remove((dir + "/" + base + "_trim.aac").c_str());
        r = run(name, {"-a"});
        EXPECT_EQ(r.status, 2) << copy.name;
        EXPECT_EQ(r.out.substr(r.out.size() - copy.failure_without_r.size()), copy.failure_without_r)
            << copy.name;
        EXPECT_FALSE(file_exists(dir + "/" + base + "_trim.txt")) << copy.name;
    }
}

TEST_F(TolvaneResync, WithATargetTheExtractionReportsTheDamageAmongItsRuns) {
    // The packet lost at frame 50 is walked while the first run is open: its
    // line comes before the run's line.
    write_file(dir + "/t.aac", without_bytes(sample, starts[50] + 40, 184));
    program_result r = run("t.aac", {"-r", "-t", "2", "-a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_job_lines(r.out),
              "2chを抽出します。\n" + skipped_line("00:00:01.066", starts[50], starts[51] - 184 - starts[50]) +
                  "00:00:00.000 - 00:00:03.008\n00:00:07.040 - 00:00:10.069\n");
    EXPECT_EQ(output("t_trim.txt"), "trim(0,89)++trim(211,301)");
    expect_whole_frames("t_trim.aac", 283);
}

TEST_F(TolvaneResync, AStreamWithNoValidFrameIsSkippedWhole) {
    std::string junk;
    unsigned state = 12345;
    for (int i = 0; i < 5000; ++i) {
        state = state * 1103515245u + 12345u;
        junk += static_cast<char>(state >> 24);
    }
    write_file(dir + "/junk.aac", junk);
    program_result r = run("junk.aac", {"-r", "-a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(after_job_lines(r.out), skipped_line("00:00:00.000", 0, 5000) + "走査結果 :" + no_target);
    EXPECT_FALSE(file_exists(dir + "/junk_trim.txt"));

    r = run("junk.aac", {"-r", "-t", "2", "-a"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(after_job_lines(r.out),
              "2chを抽出します。\n" + skipped_line("00:00:00.000", 0, 5000) + target_absent(2));
    EXPECT_EQ(output("junk_trim.txt"), "");
    EXPECT_EQ(output("junk_trim.aac"), "");
}

// Small generated streams for the rules at their edges.
TEST_F(TolvaneResync, EdgesOfTheRules) {
    const std::string good = adts_frames(3, 2);
    const struct {
        const char *what;
        std::string stream, console;
    } cases[] = {
        // 1 to 6 bytes behind the last frame are the end of the input.
        {"short tail", good + "abcdef", "2chを抽出します。\n00:00:00.000 - 00:00:00.064\n"},
        // 7 bytes that are no header after the last frame: it is not known to
        // be whole, so it goes with them.
        {"seven stray bytes", good + "abcdefg",
         "2chを抽出します。\n" + skipped_line("00:00:00.042", 48, 31) + "00:00:00.000 - 00:00:00.042\n"},
        // A frame whose header is fine but which runs past the end, after
        // a whole one: the cut last frame.
        {"cut frame", good + adts_frame(2).substr(0, 20),
         "2chを抽出します。\n" + cut_last_frame_line("00:00:00.064", 20) + "00:00:00.000 - 00:00:00.064\n"},
        // A header of length 5 among good frames: the frame before it is not
        // followed by a valid header, so it goes too, up to the next frame.
        {"short length", adts_frames(2, 2) + adts_frame(2, 3, 5) + adts_frames(2, 2),
         "2chを抽出します。\n" + skipped_line("00:00:00.021", 24, 31) + "00:00:00.000 - 00:00:00.064\n"},
    };
    for (const auto &c : cases) {
        write_file(dir + "/e.aac", c.stream);
        program_result r = run("e.aac", {"-r", "-t", "2"});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(after_job_lines(r.out), c.console) << c.what;
    }
}

}  // namespace
