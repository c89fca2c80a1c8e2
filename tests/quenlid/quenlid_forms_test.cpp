// End-to-end tests of the forms of the chapter file (-f): the option, the
// file of each form with hand-worked numbers, and the muxers that read them.
#include "program_run.h"
#include "quenlid_lines.h"
#include "tool_run.h"
#include "wave_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class QuenlidForms : public testing::Test {
protected:
    void SetUp() override { dir_ = make_scratch_dir(); }
    void TearDown() override { remove_tree(dir_); }

    program_result run(const std::vector<std::string> &args) {
        program_result r = run_program(QUENLID_PATH, args, dir_);
        r.out = console_text(r.out);
        return r;
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // With "\n" line ends, whatever the platform's text files end lines with.
    std::string chapter_text(const std::string &name) const {
        return console_text(read_file(path(name)));
    }

    std::string dir_;
};

TEST_F(QuenlidForms, OnlyTheThreeWordsAreTaken) {
    const char *refused[] = {"", "PLAIN", "Ogm", "ogm ", "ff", "ffmetadata", "txt", "plain,ogm", "0"};
    for (const char *word : refused) {
        program_result r = run({"-i", "rec.wav", "-f", word});
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_EQ(r.out, bad_form) << word;
    }
    // The last -f counts; no form adds a job line.
    const std::vector<std::vector<std::string>> taken = {
        {"-f", "plain"}, {"-f", "ogm"}, {"-f", "ffmeta"}, {"-f", "txt", "-f", "ogm"}, {"-f", "ogm", "-f", "plain"},
    };
    for (const auto &options : taken) {
        std::vector<std::string> args = {"-i", "rec.wav"};
        args.insert(args.end(), options.begin(), options.end());
        program_result r = run(args);
        EXPECT_EQ(r.status, 2) << options.back();
        EXPECT_EQ(r.out, job_lines("rec.wav", "rec_chapter.txt") + cannot_open) << options.back();
    }
    EXPECT_FALSE(file_exists(path("rec_chapter.txt")));
}

TEST_F(QuenlidForms, TheFormIsCheckedAfterTheInputAndThePosition) {
    program_result r = run({"-f", "txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_input);
    r = run({"-i", "rec.wav", "-f", "txt", "-p", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, bad_position);
    r = run({"-i", "rec.wav", "-f", "txt", "-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, help_text);
}

// 3 s at 48000 Hz, 144000 frames, with one silence of 300 ms from frame 24001.
std::string worked_example_wave() {
    return riff_wave(pcm_fmt_chunk(48000) +
                     chunk("data", loud_frames(24000) + silent_frames(14400) + loud_frames(57600) +
                                       silent_frames(4800) + loud_frames(38400) + silent_frames(4800)));
}

const std::string fmt_4000 = fmt_chunk(1, 2, 4000, 16);  // one frame per millisecond

// Nine silences of 3 frames, from frames 3, 8, ... 43.
std::string nine_silences() {
    std::string data;
    for (int k = 0; k < 9; ++k) data += loud_frames(2) + silent_frames(3);
    return data + loud_frames(1);
}

// 44100 Hz, data cut short: silences of 8820 frames (200 ms) from frames 4411
// and 17641, then 11 whole frames and 3 bytes of one more.
std::string cut_wave_44100() {
    return riff_wave(pcm_fmt_chunk(44100) +
                     chunk_claiming("data", 1000000,
                                    loud_frames(4410) + silent_frames(8820) + loud_frames(4410) +
                                        silent_frames(8820) + loud_frames(1) + silent_frames(10) +
                                        "\x01\x02\x03"));
}

// Two chunks: the first of 15 frames with silences at frames 3-5 and 10-14;
// the second of 8 whole frames and 2 bytes, silences at 1-2 (too short) and 4-6.
std::string two_chunks_wave() {
    return riff_wave(fmt_4000 +
                     chunk("data", loud_frames(2) + silent_frames(3) + loud_frames(4) + silent_frames(5) +
                                       loud_frames(1)) +
                     chunk("LIST", "INFO") +
                     chunk("data", silent_frames(2) + loud_frames(1) + silent_frames(3) + loud_frames(2) +
                                       "\x01\x02"));
}

// Frames of another layout: `loud` frames, `silent` frames, `loud_after` frames.
std::string layout_data(const test_layout &layout, uint32_t loud, uint32_t silent, uint32_t loud_after) {
    return layout_frames(layout, loud, loud_value(layout)) + layout_frames(layout, silent, 0) +
           layout_frames(layout, loud_after, loud_value(layout));
}
const test_layout mono_16{1, 1, 16};     // 2 bytes a frame
const test_layout five_one_24{1, 6, 24};  // 18 bytes a frame

std::string ffmeta_chapter(int start, int end, const char *number) {
    return "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + std::to_string(start) + "\nEND=" + std::to_string(end) +
           "\ntitle=Chapter " + number + "\n";
}

const std::string ffmeta_head = ";FFMETADATA1\n";

struct form_case {
    const char *what;
    std::string wave;
    std::vector<std::string> options;
    int status;
    std::string chapters;
};

std::vector<form_case> form_cases() {
    return {
        {"worked example, plain", worked_example_wave(), {"-f", "plain"}, 0, "00:00:00.500\n"},
        {"worked example, ogm, middle", worked_example_wave(), {"-f", "ogm", "-p", "1"}, 0,
         "CHAPTER01=00:00:00.650\nCHAPTER01NAME=Chapter 01\n"},
        // END: 144000 frames * 4 * 1000 / 192000 = 3000.
        {"worked example, ffmeta, end of the silence", worked_example_wave(), {"-f", "ffmeta", "-p", "2"}, 0,
         ffmeta_head + ffmeta_chapter(800, 3000, "01")},
        // Numbers go on across the chunks; the second chunk's silences start
        // at its frames 6 and 10.
        {"ogm past 9 and across two chunks",
         riff_wave(fmt_4000 + chunk("data", nine_silences()) +
                   chunk("data", loud_frames(5) + silent_frames(3) + loud_frames(1) + silent_frames(4) +
                                     loud_frames(1))),
         {"-f", "ogm", "-m", "3"}, 0,
         "CHAPTER01=00:00:00.003\nCHAPTER01NAME=Chapter 01\n"
         "CHAPTER02=00:00:00.008\nCHAPTER02NAME=Chapter 02\n"
         "CHAPTER03=00:00:00.013\nCHAPTER03NAME=Chapter 03\n"
         "CHAPTER04=00:00:00.018\nCHAPTER04NAME=Chapter 04\n"
         "CHAPTER05=00:00:00.023\nCHAPTER05NAME=Chapter 05\n"
         "CHAPTER06=00:00:00.028\nCHAPTER06NAME=Chapter 06\n"
         "CHAPTER07=00:00:00.033\nCHAPTER07NAME=Chapter 07\n"
         "CHAPTER08=00:00:00.038\nCHAPTER08NAME=Chapter 08\n"
         "CHAPTER09=00:00:00.043\nCHAPTER09NAME=Chapter 09\n"
         "CHAPTER10=00:00:00.006\nCHAPTER10NAME=Chapter 10\n"
         "CHAPTER11=00:00:00.010\nCHAPTER11NAME=Chapter 11\n"},
        // A chapter ends at the next one of its chunk, the last of a chunk
        // with the chunk's whole frames: 15, then 8 (the 2 bytes behind them
        // are no frame).
        {"ffmeta, two chunks", two_chunks_wave(), {"-f", "ffmeta", "-m", "3"}, 0,
         ffmeta_head + ffmeta_chapter(3, 10, "01") + ffmeta_chapter(10, 15, "02") +
             ffmeta_chapter(4, 8, "03")},
        // At the end of the silence: the chapter at the chunk's last frame
        // starts where it ends.
        {"ffmeta, two chunks, end of the silence", two_chunks_wave(), {"-f", "ffmeta", "-m", "3", "-p", "2"}, 0,
         ffmeta_head + ffmeta_chapter(6, 15, "01") + ffmeta_chapter(15, 15, "02") +
             ffmeta_chapter(7, 8, "03")},
        // 4411 * 4000 / 176400 = 100.02, 17641 * 4000 / 176400 = 400.02; the
        // failure comes after 26471 whole frames: 26471 * 4 * 1000 / 176400 = 600.25.
        {"ffmeta, data cut short", cut_wave_44100(), {"-f", "ffmeta"}, 2,
         ffmeta_head + ffmeta_chapter(100, 400, "01") + ffmeta_chapter(400, 600, "02")},
        {"ogm, data cut short", cut_wave_44100(), {"-f", "ogm"}, 2,
         "CHAPTER01=00:00:00.100\nCHAPTER01NAME=Chapter 01\n"
         "CHAPTER02=00:00:00.400\nCHAPTER02NAME=Chapter 02\n"},
        // The frame size of the layout: mono 16-bit at 8000 Hz, 16000 bytes a
        // second, silence from frame 801: 801 * 2 * 1000 / 16000 = 100.1; 3400
        // frames end at 3400 * 2 * 1000 / 16000 = 425.
        {"ffmeta, mono",
         riff_wave(layout_fmt_chunk(mono_16, 16000) + chunk("data", layout_data(mono_16, 800, 1600, 1000))),
         {"-f", "ffmeta"}, 0, ffmeta_head + ffmeta_chapter(100, 425, "01")},
        // 5.1 24-bit at 48000 Hz, 864000 bytes a second, cut after 15400
        // frames and 17 bytes: 4801 * 18 * 1000 / 864000 = 100.02; 15400 * 18 *
        // 1000 / 864000 = 320.8.
        {"ffmeta, 5.1 24-bit, data cut short",
         riff_wave(layout_fmt_chunk(five_one_24, 864000) +
                   chunk_claiming("data", 1000000,
                                  layout_data(five_one_24, 4800, 9600, 1000) + std::string(17, '\x01'))),
         {"-f", "ffmeta"}, 2, ffmeta_head + ffmeta_chapter(100, 320, "01")},
        // A size of all ones: the chunk ends with the last whole frame, 6.
        {"ffmeta, data to the end of the file",
         riff_wave(fmt_4000 + chunk_claiming("data", 0xFFFFFFFFu,
                                             loud_frames(2) + silent_frames(3) + loud_frames(1) + "\x01\x02")),
         {"-f", "ffmeta", "-m", "3"}, 0, ffmeta_head + ffmeta_chapter(3, 6, "01")},
        // The head alone is a file ffmpeg reads.
        {"ffmeta, silence only at the end", worked_example_wave(), {"-f", "ffmeta", "-m", "400"}, 0, ffmeta_head},
        {"ffmeta, no wave file", "RIFF", {"-f", "ffmeta"}, 2, ffmeta_head},
        {"ffmeta, refused format", riff_wave(fmt_chunk(1, 2, 4000, 12) + chunk("data", nine_silences())),
         {"-f", "ffmeta", "-m", "3"}, 2, ffmeta_head},
        {"ogm, no chapter", worked_example_wave(), {"-f", "ogm", "-m", "400"}, 0, ""},
    };
}

TEST_F(QuenlidForms, ChapterFileOfEachForm) {
    for (const form_case &c : form_cases()) {
        write_file(path("in.wav"), c.wave);
        std::vector<std::string> args = {"-i", "in.wav", "-o", "form.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        program_result r = run(args);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(chapter_text("form.txt"), c.chapters) << c.what;
        // The console is the plain run's, to the byte.
        args.insert(args.end(), {"-f", "plain"});
        program_result plain = run(args);
        EXPECT_EQ(r.out, plain.out) << c.what;
    }
}

TEST_F(QuenlidForms, ConsoleLinesAreTheSameInEveryForm) {
    write_file(path("cut.wav"), cut_wave_44100());
    for (const char *form : {"plain", "ogm", "ffmeta"}) {
        program_result r = run({"-i", "cut.wav", "-f", form});
        EXPECT_EQ(r.status, 2) << form;
        EXPECT_EQ(r.out, job_lines("cut.wav", "cut_chapter.txt") + "00:00:00.100  0.200秒\n" +
                             "00:00:00.400  0.200秒\n" + read_failed)
            << form;
    }
    EXPECT_EQ(chapter_text("cut_chapter.txt"), ffmeta_head + ffmeta_chapter(100, 400, "01") +
                                                   ffmeta_chapter(400, 600, "02"));
}

}  // namespace

// ---- the muxers that read the chapter files ------------------------------------

namespace {

// A recording made by ffmpeg, where it is installed: 8 s at 44100 Hz of a
// 440 Hz tone at half scale, with digital zero from 1.381 to 1.9 s, 3.598 to
// 4.1 s and 6.333 to 6.8 s. (The tone is zero in single frames where it
// crosses zero; -m 200 ignores them.)
class QuenlidMuxers : public QuenlidForms {
protected:
    void SetUp() override {
        QuenlidForms::SetUp();
        if (!tool_available("ffmpeg")) GTEST_SKIP() << tool_missing_reason("ffmpeg");
        program_result r = run_tool(
            "ffmpeg",
            {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
             "aevalsrc=exprs=if(between(t\\,1.381\\,1.9)+between(t\\,3.598\\,4.1)+"
             "between(t\\,6.333\\,6.8)\\,0\\,0.5*sin(2*PI*440*t)):s=44100:d=8:c=stereo",
             "-c:a", "pcm_s16le", "-fflags", "+bitexact", "-flags:a", "+bitexact", "a.wav"},
            dir_);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The plain list of a.wav, one clock text a line.
    std::vector<std::string> plain_list() {
        EXPECT_EQ(run({"-i", "a.wav", "-o", "plain.txt"}).status, 0);
        std::vector<std::string> clocks = lines_of(chapter_text("plain.txt"));
        EXPECT_EQ(clocks.size(), 3u);
        return clocks;
    }

    // The file as the Windows build writes it, for the muxers there; a file
    // of the Windows build stays as it is.
    void write_with_crlf(const std::string &name, const std::string &from) {
        std::string text;
        for (char c : read_file(path(from))) {
            if (c == '\n' && (text.empty() || text.back() != '\r')) text += '\r';
            text += c;
        }
        write_file(path(name), text);
    }

    static std::vector<std::string> lines_of(const std::string &text) {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }
};

// "00:00:01.381" as ffprobe gives seconds: "1.381000".
std::string seconds_of(const std::string &clock) {
    const long ms = std::stol(clock.substr(0, 2)) * 3600000 + std::stol(clock.substr(3, 2)) * 60000 +
                    std::stol(clock.substr(6, 2)) * 1000 + std::stol(clock.substr(9, 3));
    char text[32];
    std::snprintf(text, sizeof text, "%ld.%03ld000", ms / 1000, ms % 1000);
    return text;
}

TEST_F(QuenlidMuxers, MkvmergeTakesTheOgmFile) {
    if (!tool_available("mkvmerge") || !tool_available("mkvextract"))
        GTEST_SKIP() << tool_missing_reason("mkvmerge or mkvextract (mkvtoolnix)");
    const std::vector<std::string> clocks = plain_list();
    ASSERT_EQ(run({"-i", "a.wav", "-o", "ogm.txt", "-f", "ogm"}).status, 0);
    write_with_crlf("ogm-crlf.txt", "ogm.txt");
    for (const char *chapters : {"ogm.txt", "ogm-crlf.txt"}) {
        // No output of the run before: under wine the runs are known by their inputs.
        std::remove(path("a.mka").c_str());
        std::remove(path("back.txt").c_str());
        program_result r = run_tool("mkvmerge", {"-q", "-o", "a.mka", "--chapters", chapters, "a.wav"}, dir_);
        ASSERT_EQ(r.status, 0) << chapters << r.out << r.err;
        r = run_tool("mkvextract", {"a.mka", "chapters", "--simple", "back.txt"}, dir_);
        ASSERT_EQ(r.status, 0) << chapters << r.out << r.err;
        // CHAPTERnn=time lines, each followed by its NAME line.
        std::vector<std::string> times;
        std::vector<std::string> names;
        for (const std::string &line : lines_of(read_file(path("back.txt")))) {
            const size_t equals = line.find('=');
            ASSERT_NE(equals, std::string::npos) << line;
            const std::string key = line.substr(0, equals);
            if (key.size() > 4 && key.substr(key.size() - 4) == "NAME")
                names.push_back(line.substr(equals + 1));
            else
                times.push_back(line.substr(equals + 1));
        }
        EXPECT_EQ(times, clocks) << chapters;
        EXPECT_EQ(names, (std::vector<std::string>{"Chapter 01", "Chapter 02", "Chapter 03"})) << chapters;
    }
}

TEST_F(QuenlidMuxers, FfmpegTakesTheFfmetaFile) {
    if (!tool_available("ffprobe")) GTEST_SKIP() << tool_missing_reason("ffprobe");
    const std::vector<std::string> clocks = plain_list();
    ASSERT_EQ(run({"-i", "a.wav", "-o", "ch.txt", "-f", "ffmeta"}).status, 0);
    write_with_crlf("ch-crlf.txt", "ch.txt");
    // Each chapter ends where the next starts, the last with the audio (8 s).
    std::vector<std::string> expected;
    for (size_t k = 0; k < clocks.size(); ++k)
        expected.push_back(seconds_of(clocks[k]) + "," +
                           (k + 1 < clocks.size() ? seconds_of(clocks[k + 1]) : "8.000000") +
                           ",Chapter 0" + std::to_string(k + 1));
    for (const char *chapters : {"ch.txt", "ch-crlf.txt"}) {
        std::remove(path("a.mka").c_str());
        program_result r = run_tool("ffmpeg",
                                    {"-nostdin", "-loglevel", "error", "-y", "-i", "a.wav", "-i", chapters,
                                     "-map_metadata", "1", "-c", "copy", "a.mka"},
                                    dir_);
        ASSERT_EQ(r.status, 0) << chapters << r.err;
        r = run_tool("ffprobe",
                     {"-v", "error", "-show_entries", "chapter=start_time,end_time:chapter_tags=title", "-of",
                      "csv=p=0", "a.mka"},
                     dir_);
        ASSERT_EQ(r.status, 0) << chapters << r.err;
        EXPECT_EQ(lines_of(r.out), expected) << chapters;
    }
}

}  // namespace
