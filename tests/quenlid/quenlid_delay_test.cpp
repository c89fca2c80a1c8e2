// End-to-end: a delay (-d, or the input name's) shifts every chapter time,
// in every form; a recording's chapters, with the delay tolvane prints for
// it, land on its video's timeline in the file mkvmerge writes.
#include "program_run.h"
#include "quenlid_lines.h"
#include "tool_run.h"
#include "wave_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class QuenlidDelay : public testing::Test {
protected:
    void SetUp() override { dir_ = make_scratch_dir(); }
    void TearDown() override { remove_tree(dir_); }

    program_result run(const std::vector<std::string> &args) {
        program_result r = run_program(QUENLID_PATH, args, dir_);
        r.out = console_text(r.out);
        return r;
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string chapter_text(const std::string &name) const { return console_text(read_file(path(name))); }

    std::string dir_;
};

std::string clock_text(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

// 1000 frames at one frame a millisecond, behind a LIST chunk, with silences
// of 50 ms from 100, 300 and 600 ms.
std::string three_silences() {
    return riff_wave(fmt_chunk(1, 2, 4000, 16) + chunk("LIST", "INFO") +
                     chunk("data", loud_frames(99) + silent_frames(50) + loud_frames(150) + silent_frames(50) +
                                       loud_frames(250) + silent_frames(50) + loud_frames(351)));
}

struct delay_case {
    std::string name;                  // of the input
    std::vector<std::string> options;  // besides -i, -o, -m and -f
    std::optional<int> delay;          // the DELAY line's
    std::vector<int> kept;             // the chapter times, delay added
    int end_ms;                        // of the audio, delay added
};

const delay_case delay_cases[] = {
    {"rec.wav", {}, {}, {100, 300, 600}, 1000},
    {"rec.wav", {"-d", "250"}, 250, {350, 550, 850}, 1250},
    // A chapter at 0 stays, those before it are left out; numbers count the kept ones.
    {"rec.wav", {"-d", "-300"}, -300, {0, 300}, 700},
    {"rec.wav", {"-d", "-301"}, -301, {299}, 699},
    {"rec.wav", {"-d", "-700"}, -700, {}, 300},
    {"rec.wav", {"-d", "-2147483648"}, -2147483648, {}, 0},
    {"rec.wav", {"-d", "0"}, 0, {100, 300, 600}, 1000},
    // From the file's own name, without -d; -d wins over it.
    {"rec delay-300ms.wav", {}, -300, {0, 300}, 700},
    {"rec delay-300ms.wav", {"-d", "250"}, 250, {350, 550, 850}, 1250},
    {"rec DELAY-300MS delay 250ms.wav", {}, 250, {350, 550, 850}, 1250},
    {"rec delay0ms.wav", {}, 0, {100, 300, 600}, 1000},
    {"delay 100ms/rec.wav", {}, {}, {100, 300, 600}, 1000},
    {"rec delay 100 ms.wav", {}, {}, {100, 300, 600}, 1000},
    {"rec delay100.wav", {}, {}, {100, 300, 600}, 1000},
};

std::string plain_file(const std::vector<int> &kept) {
    std::string text;
    for (int ms : kept) text += clock_text(ms) + "\n";
    return text;
}

std::string ogm_file(const std::vector<int> &kept) {
    std::string text;
    for (size_t k = 0; k < kept.size(); ++k) {
        char number[24];
        std::snprintf(number, sizeof number, "%02zu", k + 1);
        text += std::string("CHAPTER") + number + "=" + clock_text(kept[k]) + "\nCHAPTER" + number +
                "NAME=Chapter " + number + "\n";
    }
    return text;
}

// A chapter ends at the next one kept, the last with the audio.
std::string ffmeta_file(const std::vector<int> &kept, int end_ms) {
    std::string text = ";FFMETADATA1\n";
    for (size_t k = 0; k < kept.size(); ++k) {
        char number[24];
        std::snprintf(number, sizeof number, "%02zu", k + 1);
        text += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + std::to_string(kept[k]) + "\nEND=" +
                std::to_string(k + 1 < kept.size() ? kept[k + 1] : end_ms) + "\ntitle=Chapter " + number + "\n";
    }
    return text;
}

TEST_F(QuenlidDelay, ADelayShiftsEveryChapterInEveryForm) {
    std::filesystem::create_directory(std::filesystem::u8path(path("delay 100ms")));
    for (const delay_case &c : delay_cases) {
        write_file(path(c.name), three_silences());
        std::string chapter_lines;
        for (int ms : c.kept) chapter_lines += clock_text(ms) + "  0.050秒\n";
        // The DELAY line follows the job lines, before what the walk prints.
        const std::string console = job_lines(c.name, "out.txt") + "無音時間が50ms以上で区切ります。\n" +
                                    (c.delay ? delay_line(*c.delay) : "") + unknown_line("LIST", 4) +
                                    chapter_lines;
        const struct {
            const char *form;
            std::string file;
        } forms[] = {{"plain", plain_file(c.kept)}, {"ogm", ogm_file(c.kept)}, {"ffmeta", ffmeta_file(c.kept, c.end_ms)}};
        for (const auto &f : forms) {
            std::vector<std::string> args = {"-i", c.name, "-o", "out.txt", "-m", "50", "-f", f.form};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const program_result r = run(args);
            const std::string where = ::testing::PrintToString(args);
            EXPECT_EQ(r.status, 0) << where;
            EXPECT_EQ(r.out, console) << where;
            EXPECT_EQ(chapter_text("out.txt"), f.file) << where;
        }
    }
}

// The ffmeta chapters of each data chunk end with that chunk's audio, the
// delay added to both.
TEST_F(QuenlidDelay, EachDataChunkEndsItsLastChapterWithTheDelay) {
    const std::string data = loud_frames(9) + silent_frames(50) + loud_frames(41);
    write_file(path("two.wav"), riff_wave(fmt_chunk(1, 2, 4000, 16) + chunk("data", data) + chunk("data", data)));
    const program_result r = run({"-i", "two.wav", "-m", "50", "-f", "ffmeta", "-d", "-5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job_lines("two.wav", "two_chapter.txt") + "無音時間が50ms以上で区切ります。\n" +
                         delay_line(-5) + "00:00:00.005  0.050秒\n00:00:00.005  0.050秒\n");
    const std::string chapter = "[CHAPTER]\nTIMEBASE=1/1000\nSTART=5\nEND=95\ntitle=Chapter ";
    EXPECT_EQ(chapter_text("two_chapter.txt"), ";FFMETADATA1\n" + chapter + "01\n" + chapter + "02\n");
}

// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// "00:00:01.303" in milliseconds; "00:00:01.303000000" as mkvextract writes it too.
long clock_ms(const std::string &clock) {
    return std::stol(clock.substr(0, 2)) * 3600000 + std::stol(clock.substr(3, 2)) * 60000 +
           std::stol(clock.substr(6, 2)) * 1000 + std::stol(clock.substr(9, 3));
}

// A recording whose audio starts 0.3 s after its video, silent from 1 to 1.5
// s and from 3 to 3.5 s of the audio: 1.3 and 3.3 s of the video. tolvane
// prints the delay; ffmpeg decodes the audio into quenlid, which adds it;
// mkvmerge puts the chapters beside the video.
TEST_F(QuenlidDelay, ARecordingsChaptersLandOnItsVideoTimeline) {
    for (const char *tool : {"ffmpeg", "ffprobe", "mkvmerge", "mkvextract"})
        if (!tool_available(tool)) GTEST_SKIP() << tool_missing_reason(tool);
    program_result r = run_tool(
        "ffmpeg",
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=30000/1001:duration=6",
         "-itsoffset", "0.3", "-f", "lavfi", "-i",
         "aevalsrc='if(between(t,1,1.5)+between(t,3,3.5),0,0.5*sin(2*PI*440*t))':s=48000:d=5", "-c:v",
         "mpeg2video", "-c:a", "aac", "-ac", "2", "-f", "mpegts", "rec.ts"},
        dir_);
    ASSERT_EQ(r.status, 0) << r.err;

    r = run_program(TOLVANE_PATH, {"-i", "rec.ts", "-o", "rec", "-t", "2"}, dir_);
    r.out = console_text(r.out);
    ASSERT_EQ(r.status, 0) << r.out;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(r.out, found, std::regex("\nDELAY = (-?[0-9]+)ms\n"))) << r.out;
    const std::string delay = found[1];
    // The AAC encoder's first frame, before the audio, moves its start a frame early.
    EXPECT_GT(std::stol(delay), 250);

    // ffmpeg's WAVE of the audio through a pipe of the test into quenlid.
    const program_result wave =
        run_tool("ffmpeg", {"-nostdin", "-v", "error", "-i", "rec.ts", "-vn", "-f", "wav", "-"}, dir_);
    ASSERT_EQ(wave.status, 0) << wave.err;
    program_input fed;
    fed.from = program_input::pipe;
    fed.bytes = wave.out;
    r = run_program_with_input(QUENLID_PATH, {"-i", "-", "-o", "ch.txt", "-d", delay, "-f", "ogm"}, dir_, fed);
    r.out = console_text(r.out);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("DELAY = " + delay + "ms\n"), std::string::npos) << r.out;
#ifndef _WIN32
    // And ffmpeg itself writing into the pipe: the same chapter file.
    const std::string fed_chapters = read_file(path("ch.txt"));
    r = run_program("/bin/sh",
                    {"-c", "ffmpeg -nostdin -v error -i rec.ts -vn -f wav - | \"$0\" -i - -o ch.txt -d \"$1\" -f ogm",
                     QUENLID_PATH, delay},
                    dir_, {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("DELAY = " + delay + "ms\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(path("ch.txt")), fed_chapters);
#endif

    // The chapter file as each platform writes it, and with CR LF line ends
    // as the Windows build writes it (the same file there).
    std::string crlf;
    for (char c : read_file(path("ch.txt"))) {
        if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
        crlf += c;
    }
    write_file(path("ch-crlf.txt"), crlf);
    for (const char *chapter_file : {"ch.txt", "ch-crlf.txt"}) {
        SCOPED_TRACE(chapter_file);
        // No output of the run before: under wine the runs are known by their inputs.
        std::remove(path("rec.mkv").c_str());
        std::remove(path("back.txt").c_str());
        r = run_tool("mkvmerge", {"-q", "-o", "rec.mkv", "--chapters", chapter_file, "rec.ts"}, dir_);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = run_tool("mkvextract", {"rec.mkv", "chapters", "--simple", "back.txt"}, dir_);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = run_tool("ffprobe",
                     {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=start_time", "-of",
                      "default=noprint_wrappers=1:nokey=1", "rec.mkv"},
                     dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        const long video_start_ms = std::lround(std::stod(r.out) * 1000);

        std::vector<long> chapters;
        for (const std::string &line : lines_of(read_file(path("back.txt")))) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos && line.compare(equals - 4, 4, "NAME") != 0)
                chapters.push_back(clock_ms(line.substr(equals + 1)) - video_start_ms);
        }
        ASSERT_EQ(chapters.size(), 2u) << read_file(path("back.txt"));
        // Within one audio frame, 1024 samples at 48000 Hz.
        const long silences_ms[] = {1300, 3300};
        for (size_t k = 0; k < chapters.size(); ++k)
            EXPECT_LE(std::labs(chapters[k] - silences_ms[k]) * 48000, 1024 * 1000) << chapters[k];
    }
}

}  // namespace
