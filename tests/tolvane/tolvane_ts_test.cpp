// tolvane on transport streams that ffmpeg muxes: each must give what the
// ADTS copy of its audio (ffmpeg -map 0:a:N -c copy -f adts) gives with the
// delay in its name. The delay is worked out here from ffprobe's packets:
// the smallest video PTS from the first key picture up to the next one,
// against the first audio PTS. Skipped without ffmpeg; the command-line rows
// run everywhere. On Windows the build machine's runs of ffmpeg and ffprobe
// are replayed (tool_run.h).
#include "program_run.h"
#include "tolvane_lines.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string bad_pid = "TSから読む音声のPID(-p)は0x0010～0x1FFEで指定してください。\n";

TEST(TolvaneTsOptions, PidRangeAndForms) {
    const std::string dir = make_scratch_dir();
    const std::string accepted = job("missing.ts", "missing", false) + cannot_open;
    const struct {
        const char *arg;
        std::string out;
    } cases[] = {{"16", accepted},     {"0x0010", accepted}, {"0x1FFE", accepted}, {"8190", accepted},
                 {"-1", accepted},     {"15", bad_pid},      {"0x1FFF", bad_pid},  {"0", bad_pid},
                 {"abc", not_a_number('p', "abc")}, {"-2", bad_pid}, {"4294967312", bad_pid}};
    for (const auto &c : cases) {
        program_result r = run_program(TOLVANE_PATH, {"-i", "missing.ts", "-p", c.arg}, dir);
        r.out = console_text(r.out);
        EXPECT_EQ(r.status, c.out == accepted ? 2 : 1) << c.arg;
        EXPECT_EQ(r.out, c.out) << c.arg;
    }
    remove_tree(dir);
}

// Inputs every case muxes from: audio of 1 s stereo, 1 s 5.1, 1 s stereo
// (ADTS segments put end to end), and 3 s of tiny MPEG-2 and H.264 video
// with B pictures and a key picture every 12.
std::string shared_dir;
bool tools_available = false;

class TolvaneTs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tools_available = tool_available("ffmpeg") && tool_available("ffprobe");
        if (!tools_available) return;
        shared_dir = make_scratch_dir();
        const std::string sine = "sine=f=440:r=48000:d=1";
        make_in(shared_dir, {"-f", "lavfi", "-i", sine, "-ac", "2", "-c:a", "aac", "-b:a", "96k", "-f", "adts", "a2.aac"});
        make_in(shared_dir, {"-f", "lavfi", "-i", sine, "-af", "aformat=channel_layouts=5.1", "-c:a", "aac",
                             "-b:a", "192k", "-f", "adts", "a6.aac"});
        const std::string stereo = read_file(shared_dir + "/a2.aac");
        write_file(shared_dir + "/audio.aac", stereo + read_file(shared_dir + "/a6.aac") + stereo);
        const std::string picture = "testsrc=size=32x32:rate=30000/1001:duration=3";
        make_in(shared_dir, {"-f", "lavfi", "-i", picture, "-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-f",
                             "mpegts", "mpeg2.ts"});
        make_in(shared_dir, {"-f", "lavfi", "-i", picture, "-c:v", "libx264", "-x264-params",
                             "bframes=2:b-adapt=0", "-g", "12", "-f", "mpegts", "h264.ts"});
    }
    static void TearDownTestSuite() {
        if (!shared_dir.empty()) remove_tree(shared_dir);
    }
    static void make_in(const std::string &where, const std::vector<std::string> &args) {
        std::vector<std::string> all = {"-nostdin", "-v", "error", "-y"};
        all.insert(all.end(), args.begin(), args.end());
        program_result r = run_tool("ffmpeg", all, where);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::string dir;
    void SetUp() override {
        if (!tools_available) GTEST_SKIP() << tool_missing_reason("ffmpeg or ffprobe");
        dir = make_scratch_dir();
    }
    void TearDown() override {
        if (!dir.empty()) remove_tree(dir);
    }

    void ffmpeg(const std::vector<std::string> &args) { make_in(dir, args); }
    std::string shared(const std::string &name) { return shared_dir + "/" + name; }

    // Muxes a video and the audio with -c copy; before_video and before_audio
    // go before each input (-itsoffset), extra before the output.
    void mux(const std::string &out, const std::string &video, const std::vector<std::string> &before_video,
             const std::vector<std::string> &before_audio, const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = before_video;
        args.insert(args.end(), {"-i", shared(video)});
        args.insert(args.end(), before_audio.begin(), before_audio.end());
        args.insert(args.end(), {"-i", shared("audio.aac"), "-map", "0:v", "-map", "1:a", "-c", "copy"});
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-f", "mpegts", out});
        ffmpeg(args);
    }

    std::vector<std::string> probe_lines(const std::vector<std::string> &args) {
        std::vector<std::string> all = {"-v", "error"};
        all.insert(all.end(), args.begin(), args.end());
        program_result r = run_tool("ffprobe", all, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }

    // The PID of a stream, as "0x101".
    std::string stream_id(const std::string &stream, const std::string &ts) {
        const std::vector<std::string> ids =
            probe_lines({"-select_streams", stream, "-show_entries", "stream=id", "-of", "csv=p=0", ts});
        EXPECT_FALSE(ids.empty()) << stream;
        // ffprobe's csv may end the line with an empty field: "0x100,".
        return ids.empty() ? "0" : ids[0].substr(0, ids[0].find(','));
    }

    // The pictures ffmpeg's decoder outputs, as ffprobe lists them: their PTS.
    std::vector<int64_t> shown_pictures(const std::string &ts) {
        std::vector<int64_t> pts;
        for (const std::string &line :
             probe_lines({"-select_streams", "v:0", "-show_entries", "frame=pts", "-of", "csv=p=0", ts}))
            pts.push_back(std::stoll(line));
        EXPECT_FALSE(pts.empty()) << ts;
        return pts;
    }

    // The delay of the audio against the decoder's frame 0, as a demux tool names it.
    int64_t expected_delay(const std::string &ts, const std::string &audio) {
        const std::vector<int64_t> pictures = shown_pictures(ts);
        const std::vector<std::string> audio_pts =
            probe_lines({"-select_streams", audio, "-show_entries", "packet=pts", "-of", "csv=p=0", ts});
        EXPECT_FALSE(audio_pts.empty()) << ts;
        return audio_pts.empty() || pictures.empty() ? 0 : (std::stoll(audio_pts[0]) - pictures[0]) / 90;
    }

    program_result run(const std::vector<std::string> &args) {
        program_result r = run_program(TOLVANE_PATH, args, dir);
        r.out = console_text(r.out);
        return r;
    }
    std::string output(const std::string &name) { return read_file(dir + "/" + name); }

    // tolvane on the TS against tolvane on ffmpeg's ADTS copy of its audio
    // with the delay in the name, with and without -a: the same lines, with
    // the count of the pictures after the delay, and the same AAC output.
    // The trims count pictures, which the copy knows nothing of: the table
    // of recordings against the clients checks them.
    void expect_as_the_copy(const std::string &ts, const std::string &audio = "a:0",
                            const std::vector<std::string> &pid = {}) {
        const int64_t delay = expected_delay(ts, audio);
        const std::string copy = "copy DELAY " + std::to_string(delay) + "ms.aac";
        ffmpeg({"-i", ts, "-map", "0:" + audio, "-c", "copy", "-f", "adts", copy});
        for (const std::vector<std::string> &options :
             {std::vector<std::string>{"-a"}, {}, {"-t", "2", "-a"}, {"-t", "6"}}) {
            std::vector<std::string> ts_args = {"-i", ts, "-o", "ts"}, copy_args = {"-i", copy, "-o", "copy"};
            ts_args.insert(ts_args.end(), pid.begin(), pid.end());
            ts_args.insert(ts_args.end(), options.begin(), options.end());
            copy_args.insert(copy_args.end(), options.begin(), options.end());
            const program_result from_ts = run(ts_args), from_copy = run(copy_args);
            const std::string where = ts + " " + (options.empty() ? "" : options[0]);
            // 3 where the stream has no frame of -t's configuration.
            EXPECT_EQ(from_ts.status, from_copy.status) << where << from_ts.out;
            EXPECT_NE(from_copy.status, 2) << where;
            const bool aac = std::find(options.begin(), options.end(), "-a") != options.end();
            EXPECT_EQ(from_ts.out, job(ts, "ts", aac) + "DELAY = " + std::to_string(delay) + "ms\n" + "映像 = " +
                                       std::to_string(shown_pictures(ts).size()) + "フレーム (decoded)\n" +
                                       after_job_lines(from_copy.out))
                << where;
            if (aac) {
                EXPECT_TRUE(output("ts_trim.aac") == output("copy_trim.aac")) << where;
            }
            EXPECT_FALSE(file_exists(dir + "/ts_trim.tmp")) << where;
        }
    }
};

TEST_F(TolvaneTs, EqualsTheCopyWithTheDelayInItsName) {
    const struct {
        const char *what, *video;
        std::vector<std::string> before_video, before_audio, extra;
    } cases[] = {
        {"MPEG-2, audio behind", "mpeg2.ts", {}, {"-itsoffset", "0.1"}, {}},
        {"MPEG-2, audio ahead", "mpeg2.ts", {"-itsoffset", "0.25"}, {}, {}},
        {"H.264, audio behind", "h264.ts", {}, {"-itsoffset", "0.1"}, {}},
        {"H.264, audio ahead", "h264.ts", {"-itsoffset", "0.25"}, {}, {}},
        // 2^33 ticks are 95443.7 s: the timestamps wrap right after the start.
        {"PTS wrapping", "mpeg2.ts", {}, {"-itsoffset", "0.1"}, {"-output_ts_offset", "95442"}},
        {"192-byte packets", "mpeg2.ts", {}, {"-itsoffset", "0.1"}, {"-mpegts_m2ts_mode", "1"}},
        {"a frame or two per PES", "h264.ts", {}, {"-itsoffset", "0.3"}, {"-pes_payload_size", "300"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mux("rec.ts", c.video, c.before_video, c.before_audio, c.extra);
        if (c.extra.size() > 1 && c.extra[0] == "-mpegts_m2ts_mode") {
            ASSERT_EQ(output("rec.ts").size() % 192, 0u);
        }
        expect_as_the_copy("rec.ts");
    }
}

TEST_F(TolvaneTs, CutInsideAGop) {
    mux("whole.ts", "mpeg2.ts", {}, {"-itsoffset", "0.1"});
    const std::string whole = output("whole.ts");
    // Packet boundaries a little way into the stream: the first pictures
    // are no decoder start, and the first I picture's GOP is open.
    for (size_t packets : {size_t{29}, size_t{47}, size_t{90}}) {
        SCOPED_TRACE(packets);
        write_file(dir + "/cut.ts", whole.substr(packets * 188));
        expect_as_the_copy("cut.ts");
    }
}

TEST_F(TolvaneTs, SecondAudioStreamWithP) {
    ffmpeg({"-i", shared("mpeg2.ts"), "-itsoffset", "0.1", "-i", shared("audio.aac"), "-itsoffset", "-0.2", "-i",
            shared("a6.aac"), "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c", "copy", "-f", "mpegts", "two.ts"});
    const std::string first = stream_id("a:0", "two.ts"), second = stream_id("a:1", "two.ts");
    expect_as_the_copy("two.ts", "a:1", {"-p", second});
    // In decimal too, and the first one named.
    expect_as_the_copy("two.ts", "a:0", {"-p", std::to_string(std::stoi(first, nullptr, 16))});
}

// Removes TS packets of a PID: count of them from the n-th that starts a PES.
std::string without_packets(const std::string &ts, int pid, int pes, int count, int64_t *pts) {
    std::string kept;
    int starts = 0, dropping = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(ts.data() + at);
        const bool mine = (((p[1] & 0x1F) << 8) | p[2]) == pid;
        if (mine && (p[1] & 0x40) && starts++ == pes) {
            dropping = count;
            size_t payload = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
            const unsigned char *h = p + payload + 9;
            *pts = (int64_t{(h[0] >> 1) & 7} << 30) | (int64_t{h[1]} << 22) | (int64_t{h[2] >> 1} << 15) |
                   (int64_t{h[3]} << 7) | (h[4] >> 1);
        }
        if (mine && dropping > 0) {
            --dropping;
            continue;
        }
        kept += ts.substr(at, 188);
    }
    return kept;
}

TEST_F(TolvaneTs, LostAudioPacketsKeepTheTimes) {
    mux("rec.ts", "h264.ts", {}, {"-itsoffset", "0.1"}, {"-pes_payload_size", "300"});
    const int audio_pid = std::stoi(stream_id("a:0", "rec.ts"), nullptr, 16);
    const std::vector<std::string> pts_lines =
        probe_lines({"-select_streams", "a:0", "-show_entries", "packet=pts", "-of", "csv=p=0", "rec.ts"});
    const int64_t first_pts = std::stoll(pts_lines[0]);
    const int64_t delay = expected_delay("rec.ts", "a:0");
    // Inside the first stereo second, and inside the 5.1 one.
    for (int pes : {5, 70}) {
        SCOPED_TRACE(pes);
        int64_t lost_pts = 0;
        const std::string damaged = without_packets(output("rec.ts"), audio_pid, pes, 5, &lost_pts);
        write_file(dir + "/lost.ts", damaged);
        for (const std::vector<std::string> &options : {std::vector<std::string>{"-a"}, {"-t", "2"}}) {
            std::vector<std::string> whole_args = {"-i", "rec.ts", "-o", "whole"}, lost_args = {"-i", "lost.ts"};
            whole_args.insert(whole_args.end(), options.begin(), options.end());
            lost_args.insert(lost_args.end(), options.begin(), options.end());
            const program_result whole = run(whole_args), lost = run(lost_args);
            EXPECT_EQ(lost.status, 0);
            EXPECT_EQ(output("lost_trim.txt"), output("whole_trim.txt"));
            // The one drop line at the first missing frame (1024 samples at
            // 48 kHz are 1920 ticks), otherwise the same lines.
            const size_t at = lost.out.find("音声が");
            ASSERT_NE(at, std::string::npos) << lost.out;
            const size_t line_start = lost.out.rfind('\n', at) + 1, line_end = lost.out.find('\n', at) + 1;
            const std::string line = lost.out.substr(line_start, line_end - line_start);
            const int64_t ms = (lost_pts - first_pts) / 1920 * 1024000 / 48000 + delay;
            char clock[32];
            snprintf(clock, sizeof clock, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000),
                     static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
            EXPECT_EQ(line.substr(0, 13), std::string(clock) + " ") << line;
            EXPECT_NE(line.find("フレーム途切れています。"), std::string::npos) << line;
            std::string rest = lost.out.substr(0, line_start) + lost.out.substr(line_end);
            EXPECT_EQ(after_job_lines(rest), after_job_lines(whole.out));
        }
    }
}

// Standard input: a pipe with -t, a redirected file without; each as the file.
TEST_F(TolvaneTs, StandardInput) {
    mux("rec.ts", "h264.ts", {}, {"-itsoffset", "0.1"});
    program_input piped, redirected;
    piped.from = program_input::pipe;
    piped.bytes = output("rec.ts");
    redirected.from = program_input::file;
    redirected.path = dir + "/rec.ts";
    for (const std::vector<std::string> &options : {std::vector<std::string>{"-t", "2", "-a"}, {"-a"}}) {
        std::vector<std::string> file_args = {"-i", "rec.ts", "-o", "file"}, input_args = {"-i", "-", "-o", "in"};
        file_args.insert(file_args.end(), options.begin(), options.end());
        input_args.insert(input_args.end(), options.begin(), options.end());
        const program_result from_file = run(file_args);
        for (const program_input *input : {&piped, &redirected}) {
            const std::string where = std::string(input == &piped ? "a pipe" : "a file") + " with " + options[0];
            if (input == &piped && options.size() == 1) continue;  // a pipe needs -t
            program_result from_input = run_program_with_input(TOLVANE_PATH, input_args, dir, *input);
            from_input.out = console_text(from_input.out);
            EXPECT_EQ(from_input.status, 0) << where;
            EXPECT_EQ(after_job_lines(from_input.out), after_job_lines(from_file.out)) << where;
            EXPECT_EQ(output("in_trim.txt"), output("file_trim.txt")) << where;
            EXPECT_TRUE(output("in_trim.aac") == output("file_trim.aac")) << where;
        }
    }
}

TEST_F(TolvaneTs, Refusals) {
    // LATM: the muxer names it 0x11 when it copies LATM.
    ffmpeg({"-f", "lavfi", "-i", "sine=r=48000:d=1", "-c:a", "aac", "-f", "latm", "a.latm"});
    ffmpeg({"-i", shared("mpeg2.ts"), "-i", "a.latm", "-map", "0:v", "-map", "1:a", "-c", "copy", "-f", "mpegts",
            "latm.ts"});
    mux("rec.ts", "mpeg2.ts", {}, {"-itsoffset", "0.1"});
    const std::string video_id = stream_id("v:0", "rec.ts"), audio_id = stream_id("a:0", "latm.ts");
    const int video_pid = std::stoi(video_id, nullptr, 16), latm_pid = std::stoi(audio_id, nullptr, 16);
    char latm_line[128], no_audio_line[128];
    snprintf(latm_line, sizeof latm_line, "TSの音声(PID 0x%04X)はLATM形式のAACのため読めません。\n", latm_pid);
    snprintf(no_audio_line, sizeof no_audio_line, "TSのPID 0x%04XにADTS形式のAAC音声がありません。\n", video_pid);
    const struct {
        const char *name;
        std::vector<std::string> options;
        std::string after_job;
    } cases[] = {
        {"latm.ts", {"-a"}, latm_line},
        {"latm.ts", {"-p", audio_id}, latm_line},
        {"rec.ts", {"-p", video_id}, no_audio_line},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-i", c.name};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const program_result r = run(args);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(after_job_lines(r.out), c.after_job) << c.name;
        const std::string name = c.name;
        EXPECT_FALSE(file_exists(dir + "/" + name.substr(0, name.rfind('.')) + "_trim.txt")) << c.name;
    }
}

TEST_F(TolvaneTs, WithoutVideoTheDelayIsZero) {
    ffmpeg({"-itsoffset", "0.5", "-i", shared("audio.aac"), "-c", "copy", "-f", "mpegts", "radio delay 300ms.ts"});
    ffmpeg({"-i", "radio delay 300ms.ts", "-c", "copy", "-f", "adts", "copy.aac"});
    const program_result ts = run({"-i", "radio delay 300ms.ts", "-o", "ts", "-a"});
    const program_result copy = run({"-i", "copy.aac", "-o", "copy", "-a"});
    // The name's delay is not read: no delay lines before the job lines.
    EXPECT_EQ(ts.out, job("radio delay 300ms.ts", "ts", true) + "TSに映像がないため、DELAY = 0msとします。\n" +
                          after_job_lines(copy.out));
    EXPECT_EQ(ts.status, 0);
    EXPECT_EQ(output("ts_trim.txt"), output("copy_trim.txt"));
    EXPECT_TRUE(output("ts_trim.aac") == output("copy_trim.aac"));
}

}  // namespace
