// The core as a whole: header test, chunk walk, format tests, its result and
// what it prints and writes; and that it releases everything on every path.
#include "chapter_para.h"
#include "chapter_writer.h"
#include "silence_scan.h"
#include "wave_reader.h"
#include "program_run.h"
#include "quenlid_lines.h"
#include "read_fault_run.h"
#include "wave_fixture.h"

#include <dirent.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What one call of the core left behind. The -1 is neither of the results the tests expect (1 for
// a completed walk, 0 for a failure), and chapter_exists tells an empty chapter file from an
// absent one, since chapters is empty in both cases.
struct core_result {
    int result = -1;
    std::string console;
    bool chapter_exists = false;
    std::string chapters;
};

// Names reach the core as wide strings, so the bytes go through decode_argument first;
// FileNameBytesOutsideTheLocale relies on this for a byte that is not valid UTF-8.
void set_name(wchar_t *field, const std::string &name) {
    decode_argument(name.c_str(), field);
}

// Gives each test its own scratch directory, made before the test body and removed after it, so no
// chapter file carries over from one test to the next.
class WaveReader : public testing::Test {
protected:
    void SetUp() override { dir_ = make_scratch_dir(); }
    void TearDown() override { remove_tree(dir_); }

    // Runs the core on `bytes` as the input file, one frame per millisecond
    // (at 4000 bytes per second), silences of 3 frames or more.
    core_result run_core(const std::string &bytes, const std::string &out_name = "out.txt") {
        // Calls within one test share in.wav and, by default, out.txt. The chapter file of the
        // previous call is still there, so a case that expects no chapters also checks that the
        // core emptied it.
        write_file(dir_ + "/in.wav", bytes);
        return run_core_on(dir_ + "/in.wav", dir_ + "/" + out_name);
    }

    core_result run_core_on(const std::string &in_path, const std::string &out_path) {
        // Threshold 0 makes only exact zero samples silent. At 4000 bytes per second and 4 bytes
        // per frame one frame lasts 1 ms, so the minimum of 3 ms is 3 frames; position 0 reports
        // the start of the silence.
        chapter_para para{};
        set_name(para.in_name, in_path);
        set_name(para.out_name, out_path);
        para.threshold = 0;
        para.min_silence_ms = 3;
        para.position = 0;
        core_result r;
        // Capture must start before the core prints, and the flush below pushes out buffered text
        // while stdout still leads to the capture.
        testing::internal::CaptureStdout();
        r.result = find_silence_chapters(&para);
        std::fflush(stdout);
        r.console = testing::internal::GetCapturedStdout();
        // The existence test comes before the read because some paths create no chapter file, and
        // the tests need to see that as a result of its own.
        r.chapter_exists = file_exists(out_path);
        if (r.chapter_exists) r.chapters = read_file(out_path);
        return r;
    }

    std::string dir_;
};

// 4000 is the lowest byte rate the core accepts (the table refuses 3999). The string includes the
// 8 bytes of chunk header, so cases that need the bare fields take substr(8).
const std::string fmt_4000 = fmt_chunk(1, 2, 4000, 16);
// One silence of 3 frames from frame 3, closed by frame 6.
const std::string one_silence = loud_frames(2) + silent_frames(3) + loud_frames(1);
// The silence starts at frame 3, counted from 1, and 3 * 4 * 1000 / 4000 is 3 ms. The console line
// adds the length; the chapter file holds the time alone.
const std::string one_chapter_line = "00:00:00.003  0.003秒\n";
const std::string one_chapter = "00:00:00.003\n";

// One input file and everything the core must make of it. The strings are compared whole, so an
// extra or missing line fails the case, and chapters also states what must survive when the walk
// fails later on.
struct walk_case {
    const char *what;
    std::string bytes;
    int result;
    std::string console;
    std::string chapters;
};

// Overwrites the 4 size bytes behind "RIFF". The string is taken by value, so the caller's bytes
// stay as they were.
std::string with_riff_size(std::string bytes, uint32_t size) {
    return bytes.replace(4, 4, le32(size));
}

// The table shared by ChunkWalk, the read error test and the release test; a new case runs in all
// three, so its console text must also suit the rewriting done for read errors. It is built on
// call, not at namespace scope, because it uses pcm_subformat from another source file, which
// might not be initialised yet at that point.
std::vector<walk_case> walk_cases() {
    // 6 frames of 4 bytes make 24, an even size without a pad byte. The RF64 cases put this size
    // in ds64, or 4000 where it must be ignored or must run past the end of the file.
    const std::string data = chunk("data", one_silence);
    // A format is judged only when a data chunk arrives, so lines for unknown chunks in front of
    // it are still printed, and a later fmt chunk replaces an earlier one. The checks run in the
    // order tag, channels, bits, byte rate: tag 2 with no channel, 12 bits and rate 100 breaks all
    // four and reports the tag. Chapters found before a failure stay on the console and in the
    // file. Each data chunk restarts the frame count: 2 silent, 1 loud, 3 silent and 1 loud frame
    // give 4 ms.
    return {
        {"plain", riff_wave(fmt_4000 + data), 1, one_chapter_line, one_chapter},
        {"other chunks before and after data, odd one padded",
         riff_wave(chunk("LIST", "abcde") + fmt_4000 + chunk("junk", "1234") + data + chunk("LIST", "xy")),
         1,
         "未対応chunkID:LIST size:5\n未対応chunkID:junk size:4\n" + one_chapter_line +
             "未対応chunkID:LIST size:2\n",
         one_chapter},
        {"id with a zero byte", riff_wave(chunk(std::string("ab\0d", 4), "xyz") + fmt_4000 + data), 1,
         "未対応chunkID:ab size:3\n" + one_chapter_line, one_chapter},
        {"id bytes as they are", riff_wave(chunk("\xff\xfe\x01z", "") + fmt_4000 + data), 1,
         "未対応chunkID:\xff\xfe\x01z size:0\n" + one_chapter_line, one_chapter},
        {"fmt of 18 bytes", riff_wave(fmt_chunk(1, 2, 4000, 16, le16(0)) + data), 1, one_chapter_line,
         one_chapter},
        {"fmt of 40 bytes", riff_wave(fmt_chunk(1, 2, 4000, 16, le16(22) + std::string(22, 'x')) + data),
         1, one_chapter_line, one_chapter},
        {"fmt of odd size with its pad byte", riff_wave(fmt_chunk(1, 2, 4000, 16, "\x05") + data), 1,
         one_chapter_line, one_chapter},
        {"fmt declared 14 bytes is read as 16",
         riff_wave(chunk_claiming("fmt ", 14, fmt_4000.substr(8)) + data), 1, one_chapter_line,
         one_chapter},
        {"extensible format refused only at the data chunk",
         riff_wave(fmt_chunk(0xFFFE, 2, 4000, 16, le16(22) + std::string(22, 'x')) +
                   chunk("LIST", "ab") + data),
         0, "未対応chunkID:LIST size:2\n未対応のWAVEです。(wFormatTag!=1)\n", ""},
        // The refusals that remain: a tag of neither integer nor float
        // samples, no channel, a width of neither.
        {"ADPCM", riff_wave(fmt_chunk(2, 2, 4000, 4) + data), 0, not_pcm, ""},
        {"tag 0", riff_wave(fmt_chunk(0, 2, 4000, 16) + data), 0, not_pcm, ""},
        {"no channel", riff_wave(fmt_chunk(1, 0, 4000, 16) + data), 0, not_stereo, ""},
        {"float, no channel", riff_wave(fmt_chunk(3, 0, 4000, 32) + data), 0, not_stereo, ""},
        {"0 bits", riff_wave(fmt_chunk(1, 2, 4000, 0) + data), 0, not_16_bit, ""},
        {"12 bits", riff_wave(fmt_chunk(1, 2, 4000, 12) + data), 0, not_16_bit, ""},
        {"20 bits", riff_wave(fmt_chunk(1, 2, 4000, 20) + data), 0, not_16_bit, ""},
        {"64-bit integers", riff_wave(fmt_chunk(1, 2, 4000, 64) + data), 0, not_16_bit, ""},
        {"16-bit float", riff_wave(fmt_chunk(3, 2, 4000, 16) + data), 0, not_16_bit, ""},
        {"24-bit float", riff_wave(fmt_chunk(3, 2, 6000, 24) + data), 0, not_16_bit, ""},
        {"tests in order: tag first", riff_wave(fmt_chunk(2, 0, 100, 12) + data), 0, not_pcm, ""},
        {"tests in order: channels before bits", riff_wave(fmt_chunk(1, 0, 100, 12) + data), 0,
         not_stereo, ""},
        {"tests in order: bits before the byte rate", riff_wave(fmt_chunk(1, 6, 100, 20) + data),
         0, not_16_bit, ""},
        {"tests in order: then the byte rate", riff_wave(fmt_chunk(1, 6, 100, 24) + data), 0,
         rate_too_low, ""},
        {"byte rate below 4000", riff_wave(fmt_chunk(1, 2, 3999, 16) + data), 0,
         rate_too_low, ""},
        {"byte rate below 4000, chunk too small for a frame",
         riff_wave(fmt_chunk(1, 2, 2000, 16) + chunk("data", "ab")), 0,
         rate_too_low, ""},
        {"data before any fmt", riff_wave(data + fmt_4000), 0, not_pcm,
         ""},
        // No data chunk at all: no audio to look at, whatever the format.
        {"fmt and no data", riff_wave(fmt_chunk(3, 1, 0, 8) + chunk("LIST", "")), 0,
         "未対応chunkID:LIST size:0\n" + no_data, ""},
        {"data id without its whole size", riff_wave(fmt_4000 + "data\x10\x00"), 0, no_data, ""},
        {"an empty data chunk is a data chunk", riff_wave(fmt_4000 + chunk("data", "")), 1, "", ""},
        {"second fmt applies to the data after it",
         riff_wave(fmt_4000 + data + fmt_chunk(1, 0, 4000, 16) + data), 0,
         one_chapter_line + not_stereo, one_chapter},
        {"bad fmt replaced before the data", riff_wave(fmt_chunk(1, 0, 4000, 16) + fmt_4000 + data), 1,
         one_chapter_line, one_chapter},
        {"RIFF size 0", with_riff_size(riff_wave(fmt_4000 + data), 0), 1, one_chapter_line,
         one_chapter},
        {"bytes behind the declared RIFF end are walked", with_riff_size(riff_wave(fmt_4000 + data), 4),
         1, one_chapter_line, one_chapter},
        {"chunk reaching past the end of the file",
         riff_wave(fmt_4000 + data + chunk_claiming("LIST", 0xFFFFFFFFu, "abc")), 1,
         one_chapter_line + "未対応chunkID:LIST size:4294967295\n", one_chapter},
        {"file ends inside a chunk id", riff_wave(fmt_4000 + data + "da"), 1, one_chapter_line,
         one_chapter},
        {"file ends inside a chunk size", riff_wave(fmt_4000 + data + "LIST\x01\x00"), 1,
         one_chapter_line, one_chapter},
        {"header only", riff_wave(""), 0, no_data, ""},
        {"file ends inside the fmt fields",
         riff_wave(chunk_claiming("fmt ", 16, fmt_4000.substr(8, 15))), 0, broken_fmt,
         ""},
        {"data chunk cut short",
         riff_wave(fmt_4000 + chunk_claiming("data", 4000, one_silence + silent_frames(5) + "\x01")), 0,
         one_chapter_line + read_failed, one_chapter},
        {"each data chunk timed from its own start, open silence not carried",
         riff_wave(fmt_4000 + chunk("data", one_silence + silent_frames(10)) +
                   chunk("data", silent_frames(2) + loud_frames(1) + silent_frames(3) + loud_frames(1))),
         1, one_chapter_line + "00:00:00.004  0.003秒\n", one_chapter + "00:00:00.004\n"},
        {"data size not a multiple of 4, odd, padded",
         riff_wave(fmt_4000 + chunk("data", one_silence + "\x01") + chunk("LIST", "")), 1,
         one_chapter_line + "未対応chunkID:LIST size:0\n", one_chapter},
        {"data size not a multiple of 4, even",
         riff_wave(fmt_4000 + chunk("data", one_silence + "\x01\x02") + chunk("LIST", "")), 1,
         one_chapter_line + "未対応chunkID:LIST size:0\n", one_chapter},
        // Extensible formats: the SubFormat decides, from 40 bytes on.
        {"extensible PCM", riff_wave(extensible_fmt_chunk(2, 4000, 16, pcm_subformat) + data), 1,
         one_chapter_line, one_chapter},
        {"extensible PCM of 43 bytes, padded",
         riff_wave(extensible_fmt_chunk(2, 4000, 16, pcm_subformat, "abc") + chunk("LIST", "") +
                   data),
         1, "未対応chunkID:LIST size:0\n" + one_chapter_line, one_chapter},
        {"extensible of another SubFormat",
         riff_wave(extensible_fmt_chunk(2, 4000, 16, "\x02" + pcm_subformat.substr(1)) + data), 0,
         not_pcm, ""},
        {"extensible PCM of 20 bits", riff_wave(extensible_fmt_chunk(2, 5000, 20, pcm_subformat) + data),
         0, not_16_bit, ""},
        {"extensible float of 16 bits",
         riff_wave(extensible_fmt_chunk(2, 4000, 16, float_subformat) + data), 0, not_16_bit, ""},
        {"extensible PCM, no channel", riff_wave(extensible_fmt_chunk(0, 4000, 16, pcm_subformat) + data),
         0, not_stereo, ""},
        {"extensible PCM, byte rate below 4000",
         riff_wave(extensible_fmt_chunk(2, 3999, 16, pcm_subformat) + data), 0, rate_too_low, ""},
        {"extensible tag in 39 bytes keeps its tag",
         riff_wave(chunk("fmt ", extensible_fmt_chunk(2, 4000, 16, pcm_subformat).substr(8, 39)) +
                   data),
         0, not_pcm, ""},
        {"file ends inside the extension",
         riff_wave(extensible_fmt_chunk(2, 4000, 16, pcm_subformat).substr(0, 8 + 16 + 23)), 0,
         broken_fmt, ""},
        // A data size of all ones runs to the end of the file: what follows
        // is audio, not chunks, and a cut frame is no failure.
        {"streamed data size",
         riff_wave(fmt_4000 + chunk_claiming("data", 0xFFFFFFFFu, one_silence + silent_frames(3) +
                                                                     loud_frames(1) + "LIST\x02")),
         1, one_chapter_line + "00:00:00.007  0.003秒\n", one_chapter + "00:00:00.007\n"},
        // RF64 and BW64: the data size of all ones stands in the ds64 chunk,
        // which prints no line; the chunks behind the data are walked.
        {"RF64 with its ds64 size",
         rf64_wave("RF64", ds64_chunk(0, one_silence.size()) + fmt_4000 +
                               chunk_claiming("data", 0xFFFFFFFFu, one_silence) + chunk("LIST", "")),
         1, one_chapter_line + "未対応chunkID:LIST size:0\n", one_chapter},
        {"BW64 with its ds64 size, odd, padded",
         rf64_wave("BW64", ds64_chunk(0, one_silence.size() + 1) + fmt_4000 +
                               chunk_claiming("data", 0xFFFFFFFFu, one_silence + "\x01" + '\0') +
                               chunk("LIST", "")),
         1, one_chapter_line + "未対応chunkID:LIST size:0\n", one_chapter},
        {"RF64 data size field used when not all ones",
         rf64_wave("RF64", ds64_chunk(0, 4000) + fmt_4000 + data + chunk("LIST", "")), 1,
         one_chapter_line + "未対応chunkID:LIST size:0\n", one_chapter},
        {"RF64 ds64 size past the end of the file",
         rf64_wave("RF64", ds64_chunk(0, 4000) + fmt_4000 +
                               chunk_claiming("data", 0xFFFFFFFFu, one_silence + silent_frames(2))),
         0, one_chapter_line + read_failed, one_chapter},
        {"RF64 ds64 too short: streamed",
         rf64_wave("RF64", chunk("ds64", le64(0) + le32(24)) + fmt_4000 +
                               chunk_claiming("data", 0xFFFFFFFFu, one_silence + "LIST\0\0\0\0")),
         1, one_chapter_line, one_chapter},
        {"RF64 without ds64: streamed",
         rf64_wave("RF64", fmt_4000 + chunk_claiming("data", 0xFFFFFFFFu, one_silence + "\x01")), 1,
         one_chapter_line, one_chapter},
        {"RF64 file ends inside the ds64 fields",
         rf64_wave("RF64", fmt_4000 + ds64_chunk(0, 24).substr(0, 8 + 12)), 0, no_data, ""},
        {"ds64 in a RIFF file is an unknown chunk",
         riff_wave(ds64_chunk(0, 24) + fmt_4000 + chunk_claiming("data", 0xFFFFFFFFu, one_silence)),
         1, "未対応chunkID:ds64 size:28\n" + one_chapter_line, one_chapter},
        {"not RF64: lower case", "rf64" + riff_wave(fmt_4000 + data).substr(4), 0, not_wave, ""},
        {"RF64 of another form", rf64_wave("RF64", fmt_4000 + data).replace(8, 4, "AVI "), 0,
         not_wave, ""},
        {"not RIFF: lower case", "riff" + riff_wave(fmt_4000 + data).substr(4), 0,
         not_wave, ""},
        {"not RIFF: RIFX", "RIFX" + riff_wave(fmt_4000 + data).substr(4), 0,
         not_wave, ""},
        {"RIFF of another form", riff_wave(fmt_4000 + data).replace(8, 4, "AVI "), 0,
         not_wave, ""},
        {"shorter than 12 bytes", riff_wave("").substr(0, 11), 0, not_wave, ""},
        {"empty file", "", 0, not_wave, ""},
    };
}

// Runs the whole table in one directory. The chapter file must exist in every case, even for an
// empty input or a wrong header: once the input has opened, a refusal still leaves a chapter file,
// only an empty one.
TEST_F(WaveReader, ChunkWalk) {
    for (const walk_case &c : walk_cases()) {
        core_result r = run_core(c.bytes);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.console, c.console) << c.what;
        EXPECT_TRUE(r.chapter_exists) << c.what;
        EXPECT_EQ(r.chapters, c.chapters) << c.what;
    }
}

bool ends_with(const std::string &text, const std::string &tail) {
    // The size is tested first because the subtraction is unsigned and would wrap for a text
    // shorter than its tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string with_last_line_read_failed(const std::string &console) {
    // Starting the search at size() - 2 steps over the final newline, so it finds the end of the
    // line before the last. A LIST line followed by no_data keeps the LIST line; with a single
    // line nothing is found and the whole text is replaced. The text must end in a newline.
    const size_t last = console.rfind('\n', console.size() - 2);
    return (last == std::string::npos ? std::string() : console.substr(0, last + 1)) + read_failed;
}

// Each file of the walk table run by the program with every read from its
// last byte on failing with EIO: a read error is no end of the file. Where
// the walk reached the end, or failed for lack of bytes, the read failure
// line takes the place of the quiet end or of that line; a refusal on the
// bytes read stays.
class WaveReaderReadError : public WaveReader {};

// Goes through the program instead of run_core, so the expected output also has the job lines and
// the line with the minimum silence in front of the core's own text.
TEST_F(WaveReaderReadError, AReadErrorIsAFailureWhereverItComes) {
    const std::string in_path = dir_ + "/in.wav";
    for (const walk_case &c : walk_cases()) {
        std::string console = c.console;
        // A walk that succeeded had met the end of the file, which now fails, so the line is
        // added. Failures for lack of bytes have their last line replaced. not_wave counts among
        // them only below 12 bytes: an 11-byte header ran out, while a full header with RIFX was
        // refused for its content and keeps its line.
        if (c.result == 1)
            console += read_failed;
        else if (ends_with(console, broken_fmt) || ends_with(console, no_data) ||
                 (console == not_wave && c.bytes.size() < 12))
            console = with_last_line_read_failed(console);
        write_file(in_path, c.bytes);
        // The offset is the file's size, so all its bytes can still be read and only the attempt
        // to go past them fails.
        const program_result r = run_with_read_fault({"-i", "in.wav", "-m", "3"}, dir_, in_path,
                                                     c.bytes.size(), "eio");
        // The exit status is 2 for each case, whether the read failed or the format was refused.
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.out, job_lines("in.wav", "in_chapter.txt") + "無音時間が3ms以上で区切ります。\n" + console)
            << c.what;
        // The expected chapters are those of the table unchanged: a read error at the end takes
        // back no chapter already found.
        EXPECT_EQ(read_file(dir_ + "/in_chapter.txt"), c.chapters) << c.what;
    }
}

// Every layout that passes, at four frames per millisecond: a silence of 12
// frames (3 ms) gives its chapter; the same silence broken by the smallest
// loud sample in one channel gives none; a size that is no whole number of
// frames leaves its part of a frame behind, and the walk goes on.
TEST_F(WaveReader, EveryLayoutThatPasses) {
    // extensible selects how the same samples are announced: by a plain tag, or by tag 0xFFFE with
    // the SubFormat matching format_tag.
    struct case_t {
        test_layout layout;
        bool extensible;
    };
    const case_t cases[] = {
        {{1, 1, 8}, false},  {{1, 2, 8}, false},   {{1, 1, 16}, false}, {{1, 6, 16}, false},
        {{1, 8, 16}, false}, {{1, 2, 24}, false},  {{1, 6, 24}, true},  {{1, 2, 32}, false},
        {{1, 1, 32}, true},  {{3, 2, 32}, false},  {{3, 6, 32}, true},  {{3, 1, 64}, false},
        {{3, 2, 64}, true},  {{1, 2, 16}, true},
    };
    for (const case_t &c : cases) {
        const test_layout &l = c.layout;
        // The rate follows the frame size, so one expected text fits all layouts: 6 channels of 24
        // bits are 18 bytes per frame and 72000 bytes per second.
        const uint32_t avg = four_frames_per_ms(l);
        const std::string format =
            c.extensible ? extensible_fmt_chunk(l.channels, avg, l.bits,
                                                l.format_tag == 3 ? float_subformat : pcm_subformat)
                         : layout_fmt_chunk(l, avg);
        const double loud = loud_value(l);
        // Threshold 0 lets only zero pass, so one integer step is already loud. 1e-30 is still
        // non-zero as a 32-bit float, which a much smaller double would not be.
        const double smallest = l.format_tag == 3 ? 1e-30 : 1;
        const std::string what = std::to_string(l.format_tag) + "/" + std::to_string(l.channels) + "/" +
                                 std::to_string(l.bits) + (c.extensible ? " extensible" : "");
        // The silence starts at frame 6, which is 1.5 ms and prints as .001. Its 12 frames are
        // exactly the 3 ms minimum, so a limit that is off by one frame loses the chapter.
        const std::string silence = layout_frames(l, 5, loud) + layout_frames(l, 12, 0) + layout_frames(l, 1, loud);
        core_result r = run_core(riff_wave(format + chunk("data", silence)));
        EXPECT_EQ(r.result, 1) << what;
        EXPECT_EQ(r.console, "00:00:00.001  0.003秒\n") << what;
        EXPECT_EQ(r.chapters, "00:00:00.001\n") << what;

        // The odd sample splits the 12 frames into runs of 6 and 5, both too short. It sits in the
        // last channel, so a scan that skips that channel would still see one long silence and
        // print a line.
        const std::string broken = layout_frames(l, 5, loud) + layout_frames(l, 6, 0) +
                                   layout_frame(l, 0, l.channels - 1, smallest) +
                                   layout_frames(l, 5, 0) + layout_frames(l, 1, loud);
        r = run_core(riff_wave(format + chunk("data", broken)));
        EXPECT_EQ(r.console, "") << what;

        const uint32_t frame = layout_frame_bytes(l);
        // Tries the smallest and the largest remainder of a frame. With 8-bit mono a frame is one
        // byte and no remainder exists, so the check below skips both values.
        for (uint32_t extra : {1u, frame - 1}) {
            if (extra == 0 || extra >= frame) continue;
            // The LIST chunk behind the data shows that the walk passed the remainder, and the pad
            // byte if the size became odd; a wrong position would not yield its id and size.
            r = run_core(riff_wave(format + chunk("data", silence + std::string(extra, '\x11')) +
                                   chunk("LIST", "ab")));
            EXPECT_EQ(r.console, "00:00:00.001  0.003秒\n" + unknown_line("LIST", 2))
                << what << " extra " << extra;
        }
    }
}

// The directory is new, so an out.txt could only come from this call: the input has to be opened
// before the chapter file is created.
TEST_F(WaveReader, MissingInputCreatesNoChapterFile) {
    core_result r = run_core_on(dir_ + "/absent.wav", dir_ + "/out.txt");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.console, cannot_open);
    EXPECT_FALSE(r.chapter_exists);
}

// The directory in the output name does not exist, so creating the chapter file fails although the
// input is valid.
TEST_F(WaveReader, ChapterFileThatCannotBeOpened) {
    core_result r = run_core(riff_wave(fmt_4000), "no-such-dir/out.txt");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.console, chapter_failed);
}

// The empty data chunk yields no chapters, so any old text left in the file would show up in the
// comparison.
TEST_F(WaveReader, ChapterFileIsTruncated) {
    write_file(dir_ + "/out.txt", "old contents\n");
    core_result r = run_core(riff_wave(fmt_4000 + chunk("data", "")));
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.chapters, "");
}

// The byte E9 followed by a dot or an underscore is not valid UTF-8. Both names must come back
// from their wide form as the same bytes, or the input is not found and the chapters land under
// another name.
TEST_F(WaveReader, FileNameBytesOutsideTheLocale) {
    const std::string in_path = dir_ + "/caf\xe9.wav";
    const std::string out_path = dir_ + "/caf\xe9_chapter.txt";
    write_file(in_path, riff_wave(fmt_4000 + chunk("data", one_silence)));
    core_result r = run_core_on(in_path, out_path);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.chapters, one_chapter);
}

// Counts the entries of the process's descriptor directory, which needs Linux. The two dot entries
// and the descriptor of the open directory are counted as well; they are the same in each call, so
// only differences between two counts mean anything.
size_t open_descriptors() {
    size_t count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

// A fuzzer calls the core many times in one process: every path must close
// its files (and free its buffer, which the leak checker of the sanitizer
// build sees).
TEST_F(WaveReader, ReleasesEverythingOnEveryPath) {
    const size_t before = open_descriptors();
    // Results are ignored here, since the other tests check them. The two calls after the table
    // add the paths where the input or the chapter file does not open, and repeating the round
    // makes one lost descriptor per call add up.
    for (int round = 0; round < 5; ++round) {
        for (const walk_case &c : walk_cases()) run_core(c.bytes);
        run_core_on(dir_ + "/absent.wav", dir_ + "/out.txt");
        run_core(riff_wave(fmt_4000), "no-such-dir/out.txt");
    }
    // Equality also catches a descriptor closed once too often, not just one left open.
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
