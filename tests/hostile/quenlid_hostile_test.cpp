// Hostile input for quenlid: a table of generated RIFF WAVE files (header
// bytes and chunk sizes at their edge values, odd sizes with and without pad
// bytes, files cut inside every field, many tiny chunks), hostile names and
// outputs, files past 4 GiB as sparse files, the check that a cut data
// chunk keeps every chapter found before the cut, and read errors and files
// that shrink while they are read.
#include "hostile_support.h"
#include "program_run.h"
#include "quenlid_lines.h"
#include "wave_fixture.h"
#ifndef _WIN32
#include "read_fault_run.h"
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string m3 = "無音時間が3ms以上で区切ります。\n";  // the job line of -m 3

// 1000 Hz 16-bit stereo: one frame per millisecond.
const std::string fmt_1000 = fmt_chunk(1, 2, 4000, 16);
// With -m 3: one silence of 3 frames from frame 3, closed by frame 6.
const std::string one_silence = loud_frames(2) + silent_frames(3) + loud_frames(1);
const std::string one_line = "00:00:00.003  0.003秒\n";
const std::string one_chapter = "00:00:00.003\n";
const std::string plain_wave = riff_wave(fmt_1000 + chunk("data", one_silence));

std::string with_bytes(std::string bytes, size_t offset, const std::string &replacement) {
    return bytes.replace(offset, replacement.size(), replacement);
}

// ---- the table of files --------------------------------------------------------

struct wave_row {
    std::string name;
    std::string bytes;
    std::string console;  // after the job lines and the -m 3 line
    std::string chapters;
    std::vector<std::string> options = {"-m", "3"};
};

std::vector<wave_row> make_wave_rows() {
    std::vector<wave_row> rows;

    // "RIFF" and "WAVE" compared byte for byte: each byte with its case
    // flipped, and the header cut at every length.
    for (size_t i : {0u, 1u, 2u, 3u, 8u, 9u, 10u, 11u}) {
        std::string bytes = plain_wave;
        bytes[i] = static_cast<char>(bytes[i] ^ 0x20);
        rows.push_back({"header_byte_" + std::to_string(i) + "_case", bytes, not_wave, ""});
    }
    for (size_t kept = 0; kept < 12; ++kept)
        rows.push_back({"ends_in_header_at_" + std::to_string(kept), plain_wave.substr(0, kept),
                        not_wave, ""});
    // The RIFF size is never used.
    for (uint32_t size : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
        rows.push_back({"riff_size_" + std::to_string(size),
                        with_bytes(plain_wave, 4, le32(size)), one_line, one_chapter});

    // An unknown chunk whose size reaches past the end of the file, with a
    // whole fmt and data chunk inside it: the step is formed in 64 bits, so
    // none of them is seen (a 32-bit sum of 0xFFFFFFFF and its pad byte
    // would be 0 and walk straight into them), and the walk ends with no
    // data chunk found.
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFF7u, 0x80000000u, 0x7FFFFFFFu})
        rows.push_back({"unknown_size_" + std::to_string(size) + "_hides_the_rest",
                        riff_wave(chunk_claiming("junk", size, fmt_1000 + chunk("data", one_silence))),
                        unknown_line("junk", size) + no_data, ""});

    // "fmt " sizes: the first 16 bytes are read whatever the size says.
    const std::string fields = fmt_1000.substr(8);
    const std::string data = chunk("data", one_silence);
    rows.push_back({"fmt_size_0", riff_wave(chunk_claiming("fmt ", 0, fields) + data), one_line,
                    one_chapter});
    rows.push_back({"fmt_size_15_no_pad_looked_for",
                    riff_wave(chunk_claiming("fmt ", 15, fields) + data), one_line, one_chapter});
    rows.push_back({"fmt_size_17_with_pad",
                    riff_wave(chunk_claiming("fmt ", 17, fields + "x" + '\0') + data), one_line,
                    one_chapter});
    // Without its pad byte the walk is one byte off: it reads "ata" and the
    // low size byte 0x18 as an id, the other size bytes and the first sample
    // byte 0x64 as its size, and steps past the end.
    rows.push_back({"fmt_size_17_without_pad",
                    riff_wave(chunk_claiming("fmt ", 17, fields + "x") + data),
                    unknown_line("ata\x18", 0x64000000u) + no_data, ""});
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000011u})
        rows.push_back({"fmt_size_" + std::to_string(size),
                        riff_wave(chunk_claiming("fmt ", size, fields) + data), no_data, ""});
    // Largest byte rate: 1073741 frames per ms, every chapter at 0 ms.
    rows.push_back({"byte_rate_largest",
                    riff_wave(fmt_chunk(1, 2, 0xFFFFFFFFu, 16) + data),
                    "00:00:00.000  0.000秒\n",
                    "00:00:00.000\n",
                    {"-m", "0"}});
    rows.back().console = "無音時間が0ms以上で区切ります。\n" + rows.back().console;
    rows.push_back({"byte_rate_0", riff_wave(fmt_chunk(1, 2, 0, 16) + data),
                    rate_too_low, ""});
    rows.push_back({"format_fields_all_ones",
                    riff_wave(chunk("fmt ", std::string(16, '\xFF')) + data),
                    not_pcm, ""});

    // "data" sizes 0 to 3 read no frame; the walk steps over the 1 to 3
    // bytes and the pad byte and finds the next chunk where it stands.
    const std::string tail = chunk("LIST", "") + data;
    const std::string tail_console = unknown_line("LIST", 0) + one_line;
    for (size_t size = 0; size < 4; ++size)
        rows.push_back({"data_size_" + std::to_string(size),
                        riff_wave(fmt_1000 + chunk("data", std::string(size, '\x7F')) + tail),
                        tail_console, one_chapter});
    rows.push_back({"data_size_0_last", riff_wave(fmt_1000 + chunk("data", "")), "", ""});
    rows.push_back({"data_size_odd_with_pad",
                    riff_wave(fmt_1000 + chunk("data", one_silence + "\x01") + tail),
                    one_line + tail_console, one_chapter + one_chapter});
    // An odd data chunk without its pad byte: the pad step eats the 'L' of
    // the next id, so "IST" and a size of 0 bytes and 'a' are read.
    rows.push_back({"data_size_odd_without_pad",
                    riff_wave(fmt_1000 + chunk_claiming("data", 25, one_silence + "\x01") +
                              chunk("LIST", "") + "abcd"),
                    one_line + unknown_line("IST", 0x61000000u), one_chapter});
    // Sizes a recording that never finished leaves: the chapters of the
    // audio that is there, then the read failure; a silence open at the cut
    // is dropped.
    for (uint32_t size : {0xFFFFFFFEu, 0xFFFFFFFCu, 0x80000000u, 48u})
        rows.push_back({"data_size_" + std::to_string(size) + "_past_the_end",
                        riff_wave(fmt_1000 +
                                  chunk_claiming("data", size, one_silence + silent_frames(5))),
                        one_line + read_failed, one_chapter});
    // All ones is the size a recording to a pipe leaves: the chunk runs to
    // the end of the file, whole frames and 1 to 3 bytes of a cut one, with
    // no failure, and the walk ends there.
    for (size_t cut : {0u, 1u, 2u, 3u})
        rows.push_back({"data_size_4294967295_to_the_end_cut_" + std::to_string(cut),
                        riff_wave(fmt_1000 + chunk_claiming("data", 0xFFFFFFFFu,
                                                            one_silence + silent_frames(5) +
                                                                std::string(cut, '\x01'))),
                        one_line, one_chapter});
    rows.push_back({"data_cut_inside_a_frame",
                    riff_wave(fmt_1000 + chunk_claiming("data", 40, one_silence + "\x01\x02\x03")),
                    one_line + read_failed, one_chapter});

    {
        // 10000 odd unknown chunks with pad bytes between 10000 data chunks,
        // each data chunk timed from its own start.
        std::string chunks = fmt_1000, console, chapters;
        for (int i = 0; i < 10000; ++i) {
            chunks += chunk("LIST", "x") + data;
            console += unknown_line("LIST", 1) + one_line;
            chapters += one_chapter;
        }
        rows.push_back({"many_tiny_chunks", riff_wave(chunks), console, chapters});
    }
    {
        // 100000 empty unknown chunks, 800 KB of chunk headers.
        std::string chunks = fmt_1000, console;
        for (int i = 0; i < 100000; ++i) {
            chunks += chunk("junk", "");
            console += unknown_line("junk", 0);
        }
        rows.push_back({"many_empty_chunks", riff_wave(chunks + data), console + one_line,
                        one_chapter});
    }

    {
        // The file ends inside every field: the header, the fmt id, size and
        // fields, an odd LIST chunk and its pad, the data id and size, every
        // frame, the odd data byte and its pad.
        const std::string file =
            riff_wave(fmt_1000 + chunk("LIST", "abc") +
                      chunk("data", one_silence + loud_frames(1) + "\x01"));
        const std::string list = unknown_line("LIST", 3);
        for (size_t kept = 12; kept < file.size(); ++kept) {
            std::string console;
            std::string chapters;
            if (kept < 20) console = no_data;                  // fmt id or size
            else if (kept < 36) console = broken_fmt;          // fmt fields
            else if (kept < 44) console = no_data;             // LIST id or size
            else if (kept < 56) console = list + no_data;      // LIST data, pad, data id, size
            else if (kept < 80) console = list + read_failed;  // before the closing frame 6
            else if (kept < 84) {                              // inside frame 7
                console = list + one_line + read_failed;
                chapters = one_chapter;
            } else {                                           // the odd byte or the pad
                console = list + one_line;
                chapters = one_chapter;
            }
            rows.push_back({"ends_at_" + std::to_string(kept), file.substr(0, kept), console,
                            chapters});
        }
    }
    {
        // An extensible PCM format of 40 bytes: the file ends inside its 16
        // fields or its 24 extension bytes, which breaks it; or inside the
        // data id and size, which ends the walk with no data chunk found.
        const std::string file =
            riff_wave(extensible_fmt_chunk(2, 4000, 16, pcm_subformat) + chunk("data", one_silence));
        for (size_t kept = 20; kept < 68; ++kept)
            rows.push_back({"extensible_ends_at_" + std::to_string(kept), file.substr(0, kept),
                            kept < 60 ? broken_fmt : no_data, ""});
    }

    // RF64 and BW64 compared byte for byte too; RIFX stays refused.
    const std::string rf64 = rf64_wave("RF64", ds64_chunk(0, one_silence.size()) + fmt_1000 +
                                                   chunk_claiming("data", 0xFFFFFFFFu, one_silence) +
                                                   chunk("LIST", ""));
    rows.push_back({"rf64", rf64, one_line + unknown_line("LIST", 0), one_chapter});
    rows.push_back({"bw64", with_bytes(rf64, 0, "BW64"), one_line + unknown_line("LIST", 0),
                    one_chapter});
    for (size_t i : {0u, 1u, 2u}) {
        std::string bytes = rf64;
        bytes[i] = static_cast<char>(bytes[i] ^ 0x20);
        rows.push_back({"rf64_byte_" + std::to_string(i) + "_case", bytes, not_wave, ""});
    }
    rows.push_back({"rf64_byte_3", with_bytes(rf64, 3, "5"), not_wave, ""});
    rows.push_back({"bw46", with_bytes(rf64, 0, "BW46"), not_wave, ""});
    rows.push_back({"rifx", with_bytes(plain_wave, 0, "RIFX"), not_wave, ""});
    // ds64 data sizes: 0 and 1 read no frame and find the LIST chunk behind
    // the pad; sizes past the file end in the read failure.
    for (uint64_t size : {uint64_t{0}, uint64_t{1}}) {
        const std::string bytes =
            rf64_wave("RF64", ds64_chunk(0, size) + fmt_1000 +
                                  chunk_claiming("data", 0xFFFFFFFFu, std::string(size, '\x7F')) +
                                  std::string(size, '\0') + chunk("LIST", "") + data);
        rows.push_back({"ds64_data_size_" + std::to_string(size), bytes,
                        unknown_line("LIST", 0) + one_line, one_chapter});
    }
    for (uint64_t size : {uint64_t{0xFFFFFFFF}, uint64_t{1} << 32, UINT64_MAX})
        rows.push_back({"ds64_data_size_" + std::to_string(size) + "_past_the_end",
                        rf64_wave("RF64", ds64_chunk(0, size) + fmt_1000 +
                                              chunk_claiming("data", 0xFFFFFFFFu,
                                                             one_silence + silent_frames(5))),
                        one_line + read_failed, one_chapter});
    {
        // The file ends inside every byte of a ds64 chunk of 28 bytes: the
        // walk ends there, with no data chunk found.
        const std::string file = rf64_wave("RF64", ds64_chunk(0, 24) + fmt_1000 + data);
        for (size_t kept = 12; kept < 12 + 36; ++kept)
            rows.push_back({"ds64_ends_at_" + std::to_string(kept), file.substr(0, kept), no_data, ""});
    }
    return rows;
}

// gtest prints a failing row by its name, not as bytes.
void PrintTo(const wave_row &row, std::ostream *os) { *os << row.name; }

const std::vector<wave_row> &wave_rows() {
    static const std::vector<wave_row> rows = make_wave_rows();
    return rows;
}

class QuenlidFile : public scratch_test, public ::testing::WithParamInterface<wave_row> {};
class QuenlidFileForms : public scratch_test {};

TEST_P(QuenlidFile, GivesExactlyThis) {
    const wave_row &row = GetParam();
    write_file(dir + "/in.wav", row.bytes);
    std::vector<std::string> args = {"-i", "in.wav"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    program_result r = run_tool(QUENLID_PATH, args, dir);
    EXPECT_EQ(r.status, status_after(row.console));
    EXPECT_EQ(r.err, "");
    const std::string settings = row.options == std::vector<std::string>{"-m", "3"} ? m3 : "";
    EXPECT_TRUE(r.out == job_lines("in.wav", "in_chapter.txt") + settings + row.console)
        << r.out.substr(0, 2000);
    ASSERT_TRUE(file_exists(dir + "/in_chapter.txt"));
    EXPECT_TRUE(read_text(dir + "/in_chapter.txt") == row.chapters);
}

INSTANTIATE_TEST_SUITE_P(Rows, QuenlidFile, ::testing::ValuesIn(wave_rows()),
                         [](const ::testing::TestParamInfo<wave_row> &info) {
                             return info.param.name;
                         });

// A file without a data chunk has no audio to look at: the line and status
// 2 in every form, the chapter file holding only what its form writes
// before any chapter.
TEST_F(QuenlidFileForms, NoDataChunkInEveryForm) {
    const struct {
        const char *form;
        std::string chapters;
    } cases[] = {{"plain", ""}, {"ogm", ""}, {"ffmeta", ";FFMETADATA1\n"}};
    write_file(dir + "/in.wav", riff_wave(fmt_1000 + chunk("LIST", "")));
    for (const auto &c : cases) {
        const program_result r = run_tool(QUENLID_PATH, {"-i", "in.wav", "-f", c.form}, dir);
        EXPECT_EQ(r.status, 2) << c.form;
        EXPECT_EQ(split_lines(r.out).back(), no_data) << c.form;
        EXPECT_EQ(read_text(dir + "/in_chapter.txt"), c.chapters) << c.form;
    }
}

// ---- nothing lost ----------------------------------------------------------------

class QuenlidNothingLost : public scratch_test {
protected:
    program_result run_on(const std::string &bytes, const std::string &form = "plain") {
        write_file(dir + "/c.wav", bytes);
        return run_tool(QUENLID_PATH, {"-i", "c.wav", "-m", "3", "-f", form}, dir);
    }
};

TEST_F(QuenlidNothingLost, ADataChunkCutAnywhereKeepsItsChapters) {
    // 140000 frames, a silence every 5: cuts at the start, around the end of
    // the scan's first 64 KiB block, around the end of the 512 KiB stream
    // buffer, and at the end. A cut run gives what a whole chunk of the
    // frames before the cut gives, then the read failure.
    std::string frames;
    for (int i = 0; i < 28000; ++i) frames += loud_frames(2) + silent_frames(3);
    const size_t header = 44;  // RIFF header, fmt chunk, data id and size
    std::vector<size_t> cuts;
    for (size_t c = 0; c < 44; ++c) cuts.push_back(c);
    for (size_t c = 65536 - 12; c < 65536 + 12; ++c) cuts.push_back(c);
    for (size_t c = 524288 - header - 12; c < 524288 - header + 12; ++c) cuts.push_back(c);
    for (size_t c = frames.size() - 8; c < frames.size(); ++c) cuts.push_back(c);
#ifdef _WIN32
    // Each run prints some 28000 lines, which takes a second under wine: one
    // cut of each kind there.
    cuts = {3, 65536 + 1, 524288 - header + 2, frames.size() - 1};
#endif

    for (size_t cut : cuts) {
        size_t whole = cut / 4 * 4;
        program_result clean = run_on(riff_wave(
            fmt_1000 + chunk_claiming("data", static_cast<uint32_t>(whole), frames.substr(0, whole))));
        std::string clean_chapters = read_text(dir + "/c_chapter.txt");
        program_result r = run_on(riff_wave(
            fmt_1000 + chunk_claiming("data", static_cast<uint32_t>(frames.size()),
                                      frames.substr(0, cut))));
        EXPECT_TRUE(r.out == clean.out + read_failed) << "cut after " << cut << " data bytes";
        EXPECT_TRUE(read_text(dir + "/c_chapter.txt") == clean_chapters)
            << "cut after " << cut << " data bytes";
        // A data size of all ones reaches to wherever the file ends: the
        // same chapters, and no failure.
        r = run_on(riff_wave(fmt_1000 + chunk_claiming("data", 0xFFFFFFFFu, frames.substr(0, cut))));
        EXPECT_TRUE(r.out == clean.out) << "streamed, cut after " << cut << " data bytes";
        EXPECT_TRUE(read_text(dir + "/c_chapter.txt") == clean_chapters)
            << "streamed, cut after " << cut << " data bytes";
    }
    // The clean runs are right: the whole chunk has 27999 closed silences
    // (the last lasts to its end).
    program_result whole = run_on(riff_wave(fmt_1000 + chunk("data", frames)));
    EXPECT_EQ(split_lines(read_text(dir + "/c_chapter.txt")).size(), 27999u);
    EXPECT_EQ(split_lines(whole.out).back(), "00:02:19.993  0.003秒\n");
}

TEST_F(QuenlidNothingLost, AnFfmetaFileCutAnywhereEndsItsLastChapterThere) {
    // The last chapter before a cut ends with the whole frames before it, as
    // in a chunk of just those frames: cuts inside a frame, at the end of
    // the first block and of the stream buffer, and just after a silence closes.
    std::string frames;
    for (int i = 0; i < 28000; ++i) frames += loud_frames(2) + silent_frames(3);
    const size_t header = 44;
    for (size_t cut : {size_t{23}, size_t{65536 + 1}, 524288 - header + 2, size_t{5 * 4 * 1000 + 8},
                       frames.size() - 1}) {
        size_t whole = cut / 4 * 4;
        run_on(riff_wave(fmt_1000 + chunk_claiming("data", static_cast<uint32_t>(whole),
                                                   frames.substr(0, whole))),
               "ffmeta");
        const std::string clean_chapters = read_text(dir + "/c_chapter.txt");
        program_result r = run_on(riff_wave(fmt_1000 + chunk_claiming("data", static_cast<uint32_t>(frames.size()),
                                                                      frames.substr(0, cut))),
                                  "ffmeta");
        EXPECT_EQ(r.status, 2) << "cut after " << cut << " data bytes";
        const std::string chapters = read_text(dir + "/c_chapter.txt");
        EXPECT_TRUE(chapters == clean_chapters) << "cut after " << cut << " data bytes";
        // At 1000 Hz a frame is a millisecond: the last END is the frames read.
        const std::string end = "END=" + std::to_string(whole / 4) + "\n";
        EXPECT_EQ(chapters.rfind("END="), chapters.rfind(end)) << "cut after " << cut << " data bytes";
    }
}

// ---- hostile names ----------------------------------------------------------------

class QuenlidName : public scratch_test {};

TEST_F(QuenlidName, UndecodableBytesNameTheSameFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "names arrive as UTF-16 on Windows: no undecodable bytes";
#else
    // A lone continuation byte, an overlong '/', an encoded surrogate, a code
    // point past U+10FFFF, a sequence cut by the dot, one cut by the end.
    const char *names[] = {"\x80.wav",         "\xC0\xAF.wav", "\xED\xB2\x80.wav",
                           "\xF4\x90\x80\x80.wav", "rec\xE3\x81.wav", "rec\xE3\x81"};
    for (const char *locale : {"LC_ALL=C.UTF-8", "LC_ALL=C"}) {
        for (const std::string name : names) {
            std::string out = name.substr(0, name.find('.')) + "_chapter.txt";
            write_file(dir + "/" + name, plain_wave);
            program_result r =
                run_tool(QUENLID_PATH, {"-i", name, "-m", "3"}, dir, {locale});
            std::string where = std::string(locale) + " " + name;
            EXPECT_EQ(r.out, job_lines(name, out) + m3 + one_line) << where;
            ASSERT_TRUE(file_exists(dir + "/" + out)) << where;
            EXPECT_EQ(read_file(dir + "/" + out), one_chapter) << where;
            remove_tree(dir);
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        }
    }
#endif
}

TEST_F(QuenlidName, FormatDirectivesInNamesAreText) {
    const std::string name = "%s%n%ls%d.wav";
    write_file(dir + "/" + name, plain_wave);
    program_result r = run_tool(QUENLID_PATH, {"-i", name, "-m", "3"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job_lines(name, "%s%n%ls%d_chapter.txt") + m3 + one_line);
    EXPECT_EQ(read_text(dir + "/%s%n%ls%d_chapter.txt"), one_chapter);
    // A chunk id of directives goes out through the byte output as it is.
    write_file(dir + "/id.wav", riff_wave(chunk("%s%n", "") + fmt_1000 + chunk("data", one_silence)));
    r = run_tool(QUENLID_PATH, {"-i", "id.wav", "-m", "3"}, dir);
    EXPECT_EQ(r.out, job_lines("id.wav", "id_chapter.txt") + m3 + unknown_line("%s%n", 0) + one_line);
}

TEST_F(QuenlidName, ANameOf1500CharactersIsCutAndStillNamesItsFile) {
    // The first 1023 characters name a file five directories deep; the
    // chapter file takes the first 1011 of them.
    std::string kept = make_deep_path(dir, 1023, 'n');
    std::string name = kept + "/" + std::string(1500 - 1024, 'x');
    write_file(dir + "/" + kept, plain_wave);
    program_result r = run_tool(QUENLID_PATH, {"-i", name, "-m", "3"}, dir);
    std::string out = kept.substr(0, 1011) + "_chapter.txt";
    EXPECT_EQ(r.out, job_lines(kept, out) + m3 + one_line);
    EXPECT_EQ(read_text(dir + "/" + out), one_chapter);
}

TEST_F(QuenlidName, ANameOf1500WideCharacters) {
#ifdef _WIN32
    GTEST_SKIP() << "how long a file name may be is the file system's: the Linux limit of 255 bytes";
#else
    std::string wide, kept;
    for (int i = 0; i < 1500; ++i) wide += "あ";
    for (int i = 0; i < 1023; ++i) kept += "あ";
    write_file(dir + "/w.wav", plain_wave);
    // A chapter file name of 3069 bytes cannot be created.
    program_result r = run_tool(QUENLID_PATH, {"-i", "w.wav", "-o", wide}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job_lines("w.wav", kept) + chapter_failed);
#endif
}

#ifdef _WIN32
TEST(QuenlidFiles, NotOnWindows) {
    GTEST_SKIP() << "symlinks to devices, /dev/full, setpriv and chmod, and sparse files past 4 GiB are POSIX only";
}

TEST(QuenlidReadFault, NotOnWindows) {
    GTEST_SKIP() << "the read faults come from a library preloaded into the program (LD_PRELOAD): Linux only";
}

TEST(QuenlidBatch, NotOnWindows) {
    GTEST_SKIP() << "closed handles, ulimit and a pipe into head come from a POSIX shell";
}
#else
// ---- hostile inputs and outputs ----------------------------------------------------------------

class QuenlidFiles : public scratch_test {
protected:
    program_result run(const std::vector<std::string> &args) {
        return run_tool(QUENLID_PATH, args, dir);
    }
};

TEST_F(QuenlidFiles, InputsThatAreNoRegularFile) {
    // A directory, which fopen opens here, is not taken for a file that is no WAVE.
    ASSERT_EQ(mkdir(path("d.wav").c_str(), 0755), 0);
    EXPECT_EQ(run({"-i", "d.wav"}).out, job_lines("d.wav", "d_chapter.txt") + cannot_open);
    EXPECT_FALSE(file_exists(path("d_chapter.txt")));
    ASSERT_EQ(symlink("/dev/zero", path("z.wav").c_str()), 0);
    EXPECT_EQ(run({"-i", "z.wav"}).out, job_lines("z.wav", "z_chapter.txt") + not_wave);
    ASSERT_EQ(symlink("/dev/null", path("e.wav").c_str()), 0);
    EXPECT_EQ(run({"-i", "e.wav"}).out, job_lines("e.wav", "e_chapter.txt") + not_wave);
}

TEST_F(QuenlidFiles, ChapterFilesThatCannotBeCreated) {
    write_file(path("in.wav"), plain_wave);
    ASSERT_EQ(mkdir(path("in_chapter.txt").c_str(), 0755), 0);
    EXPECT_EQ(run({"-i", "in.wav"}).out, job_lines("in.wav", "in_chapter.txt") + chapter_failed);
    EXPECT_EQ(run({"-i", "in.wav", "-o", "nodir/x.txt"}).out,
              job_lines("in.wav", "nodir/x.txt") + chapter_failed);
    write_file(path("plain"), "");
    EXPECT_EQ(run({"-i", "in.wav", "-o", "plain/x.txt"}).out,
              job_lines("in.wav", "plain/x.txt") + chapter_failed);
    ASSERT_EQ(symlink("/nonexistent-dir/f", path("dangling.txt").c_str()), 0);
    EXPECT_EQ(run({"-i", "in.wav", "-o", "dangling.txt"}).out,
              job_lines("in.wav", "dangling.txt") + chapter_failed);
}

TEST_F(QuenlidFiles, UnwritableFolderAndReadOnlyChapterFile) {
    // Root writes through any permission, so the program runs as nobody then.
    std::string exe = path("quenlid");
    write_file(exe, read_file(QUENLID_PATH));
    ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
    write_file(path("ro/in.wav"), plain_wave);
    ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);

    bool available = true;
    program_result r = run_unprivileged(exe, {"-i", "in.wav"}, path("ro"), &available);
    if (!available) GTEST_SKIP() << "running as root and setpriv is missing: cannot drop root";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job_lines("in.wav", "in_chapter.txt") + chapter_failed);
    EXPECT_FALSE(file_exists(path("ro/in_chapter.txt")));

    ASSERT_EQ(mkdir(path("rw").c_str(), 0777), 0);
    ASSERT_EQ(chmod(path("rw").c_str(), 0777), 0);
    write_file(path("rw/in.wav"), plain_wave);
    write_file(path("rw/in_chapter.txt"), "old");
    ASSERT_EQ(chmod(path("rw/in_chapter.txt").c_str(), 0444), 0);
    r = run_unprivileged(exe, {"-i", "in.wav"}, path("rw"), &available);
    EXPECT_EQ(r.out, job_lines("in.wav", "in_chapter.txt") + chapter_failed);
    EXPECT_EQ(read_file(path("rw/in_chapter.txt")), "old");
}

TEST_F(QuenlidFiles, FullDiskWithManyChapters) {
    // 20000 chapters, 260 KB of chapter text: the writes fail long before
    // the close, every chapter line still reaches the console, and the
    // close reports the file once.
    std::string frames;
    for (int i = 0; i < 20000; ++i) frames += one_silence;
    write_file(path("many.wav"), riff_wave(fmt_1000 + chunk("data", frames)));
    ASSERT_EQ(symlink("/dev/full", path("full.txt").c_str()), 0);
    program_result r = run({"-i", "many.wav", "-o", "full.txt", "-m", "3"});
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 3u + 20000u + 1u);
    EXPECT_EQ(lines[3], one_line);
    EXPECT_EQ(lines[20002], "00:01:59.997  0.003秒\n");
    EXPECT_EQ(lines.back(), chapter_failed);
}

TEST_F(QuenlidFiles, AReadFailureIsTheOnlyReportEvenOnAFullDisk) {
    write_file(path("cut.wav"),
               riff_wave(fmt_1000 + chunk_claiming("data", 1000, one_silence + loud_frames(1))));
    ASSERT_EQ(symlink("/dev/full", path("full.txt").c_str()), 0);
    EXPECT_EQ(run({"-i", "cut.wav", "-o", "full.txt", "-m", "3"}).out,
              job_lines("cut.wav", "full.txt") + m3 + one_line + read_failed);
}

TEST_F(QuenlidFiles, AChapterFileNamedLikeTheInputIsRefused) {
    // Opening the chapter file would empty the recording before its header is read.
    write_file(path("in.wav"), plain_wave);
    program_result r = run({"-i", "in.wav", "-o", "in.wav"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job_lines("in.wav", "in.wav") + same_file);
    EXPECT_EQ(read_file(path("in.wav")), plain_wave);
}

// ---- read errors and files that shrink -------------------------------------------------

// A LIST chunk, then 560000 bytes of data at 1000 Hz, 1400 runs of 97 loud
// and 3 silent frames (with -m 3 a chapter each but the last, whose silence
// lasts to the end), so that the data outlasts the scan's first 512 KiB read;
// behind it a junk chunk of 2 bytes and an empty LIST chunk.
constexpr uint64_t fault_data_at = 56;  // RIFF header, fmt, LIST "abcd", data id and size
constexpr uint64_t fault_data_bytes = 1400 * 100 * 4;
constexpr uint64_t fault_junk_at = fault_data_at + fault_data_bytes;

std::string fault_frames() {
    std::string frames;
    for (int i = 0; i < 1400; ++i) frames += loud_frames(97) + silent_frames(3);
    return frames;
}

std::string fault_wave() {
    return riff_wave(fmt_1000 + chunk("LIST", "abcd") + chunk("data", fault_frames()) + chunk("junk", "xy") +
                     chunk("LIST", ""));
}

// The same frames in a data chunk of the size a recording to a pipe leaves,
// which runs to the end of the file: there a fault is all that tells a
// failure from the end.
std::string streamed_fault_wave() {
    return riff_wave(fmt_1000 + chunk("LIST", "abcd") + chunk_claiming("data", 0xFFFFFFFFu, fault_frames()));
}

// What the scan gives for the whole frames before byte `at` of the file.
expected_scan scan_before(uint64_t at) {
    const size_t whole = static_cast<size_t>((at - fault_data_at) / 4 * 4);
    return reference_scan(fault_frames().substr(0, whole), 4000, 0, 3, 0);
}

struct fault_row {
    std::string name;
    std::string bytes;
    uint64_t at;          // the byte of the file where the fault strikes
    std::string console;  // after the job lines and the -m 3 line
    std::string chapters;
};

// Each place a read can meet the fault, as EIO and as a file that shrinks
// to that byte: the lines and chapters found before it, then the read
// failure. A chunk stepped over is seeked past, so the read behind it meets
// the fault.
std::vector<fault_row> make_fault_rows() {
    const std::string list = unknown_line("LIST", 4);
    const expected_scan all = reference_scan(fault_frames(), 4000, 0, 3, 0);
    const uint64_t first_read = fault_data_at + 200002, later_read = fault_data_at + 540001;
    struct place {
        std::string name;
        std::string bytes;
        uint64_t at;
        std::string console;
        std::string chapters;
    };
    const place places[] = {
        {"riff_header", fault_wave(), 6, "", ""},
        {"fmt_fields", fault_wave(), 30, "", ""},
        {"chunk_header_before_data", fault_wave(), 52, list, ""},
        {"data_in_the_first_read", fault_wave(), first_read, list + scan_before(first_read).console,
         scan_before(first_read).chapters},
        {"data_in_a_later_read", fault_wave(), later_read, list + scan_before(later_read).console,
         scan_before(later_read).chapters},
        {"streamed_data", streamed_fault_wave(), later_read, list + scan_before(later_read).console,
         scan_before(later_read).chapters},
        {"chunk_header_after_data", fault_wave(), fault_junk_at + 3, list + all.console, all.chapters},
        {"chunk_stepped_over_after_data", fault_wave(), fault_junk_at + 9,
         list + all.console + unknown_line("junk", 2), all.chapters},
    };
    std::vector<fault_row> rows;
    for (const std::string kind : {"eio", "shrink"})
        for (const place &p : places)
            rows.push_back({kind + "_" + p.name, p.bytes, p.at, p.console + read_failed, p.chapters});
    return rows;
}

void PrintTo(const fault_row &row, std::ostream *os) { *os << row.name; }

class QuenlidReadFault : public scratch_test, public ::testing::WithParamInterface<fault_row> {
protected:
    program_result run_faulted(const std::string &bytes, const std::string &kind, uint64_t at) {
        write_file(path("in.wav"), bytes);
        return run_with_read_fault({"-i", "in.wav", "-m", "3"}, dir, path("in.wav"), at, kind);
    }
};

TEST_P(QuenlidReadFault, EndsThePassWithTheReadFailure) {
    const fault_row &row = GetParam();
    const std::string kind = row.name.substr(0, row.name.find('_'));
    program_result r = run_faulted(row.bytes, kind, row.at);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == job_lines("in.wav", "in_chapter.txt") + m3 + row.console) << r.out.substr(0, 2000);
    EXPECT_TRUE(read_file(path("in_chapter.txt")) == row.chapters);
}

INSTANTIATE_TEST_SUITE_P(Rows, QuenlidReadFault, ::testing::ValuesIn(make_fault_rows()),
                         [](const ::testing::TestParamInfo<fault_row> &info) { return info.param.name; });

TEST_F(QuenlidReadFault, TheSameFilesWithoutAFaultComplete) {
    const expected_scan all = reference_scan(fault_frames(), 4000, 0, 3, 0);
    EXPECT_EQ(split_lines(all.chapters).size(), 1399u);
    const std::string head = job_lines("in.wav", "in_chapter.txt") + m3 + unknown_line("LIST", 4) + all.console;
    program_result r = run_faulted(fault_wave(), "", 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == head + unknown_line("junk", 2) + unknown_line("LIST", 0)) << r.out.substr(0, 2000);
    EXPECT_TRUE(read_file(path("in_chapter.txt")) == all.chapters);
    r = run_faulted(streamed_fault_wave(), "", 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == head) << r.out.substr(0, 2000);
    EXPECT_TRUE(read_file(path("in_chapter.txt")) == all.chapters);
}

TEST_F(QuenlidReadFault, StandardInputFromAFileThatShrinks) {
    // Standard input redirected from the file is a regular file too: ending
    // before its size at the start is a failure, as for a named input, also
    // in a data chunk that runs to the end.
    write_file(path("in.wav"), streamed_fault_wave());
    program_input input;
    input.from = program_input::file;
    input.path = path("in.wav");
    const uint64_t at = fault_data_at + 540001;
    program_result r =
        run_with_read_fault({"-i", "-", "-o", "c.txt", "-m", "3"}, dir, path("in.wav"), at, "shrink", input);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out == job_lines("-", "c.txt") + m3 + unknown_line("LIST", 4) + scan_before(at).console +
                             read_failed)
        << r.out.substr(0, 2000);
    EXPECT_TRUE(read_file(path("c.txt")) == scan_before(at).chapters);
}

// ---- the console, memory and the stack ------------------------------------------------

// Runs quenlid through the shell, which first does `shell` (redirections,
// limits) and then becomes quenlid.
program_result run_through_shell(const std::string &cwd, const std::string &shell,
                                 const std::vector<std::string> &args, const std::string &program = "/bin/sh") {
    std::vector<std::string> words = {"-c", shell, QUENLID_PATH};
    words.insert(words.end(), args.begin(), args.end());
    return run_program(program, words, cwd);
}

// A WAVE of many short silences: some hundred kilobytes of console lines.
std::string many_silences_wave() {
    std::string frames;
    for (int i = 0; i < 8000; ++i) frames += loud_frames(2) + silent_frames(3);
    return riff_wave(fmt_1000 + chunk("data", frames));
}

class QuenlidBatch : public scratch_test {
protected:
    std::string plain_out, plain_chapters;
    void SetUp() override {
        scratch_test::SetUp();
        write_file(path("in.wav"), many_silences_wave());
        const program_result plain = run_program(QUENLID_PATH, {"-i", "in.wav", "-m", "3", "-f", "ogm"}, dir);
        ASSERT_EQ(plain.status, 0);
        plain_out = plain.out;
        plain_chapters = read_file(path("in_chapter.txt"));
        std::remove(path("in_chapter.txt").c_str());
    }
};

// Closed standard handles are taken by the null device first: the chapter
// file cannot take their place, and holds what a plain run writes.
TEST_F(QuenlidBatch, ClosedStandardHandlesChangeNoOutput) {
    for (const char *closing : {"exec <&-", "exec >&-", "exec 2>&-", "exec <&- >&- 2>&-"}) {
        const program_result r = run_through_shell(dir, std::string(closing) + "; exec \"$0\" \"$@\"",
                                                   {"-i", "in.wav", "-m", "3", "-f", "ogm"});
        EXPECT_EQ(r.status, 0) << closing;
        EXPECT_TRUE(read_file(path("in_chapter.txt")) == plain_chapters) << closing;
    }
}

// A console that goes away (`| head`) in the middle of the lines: the
// chapter file is finished, status 0.
TEST_F(QuenlidBatch, AConsoleThatGoesAwayEndsNoRun) {
    ASSERT_GT(plain_out.size(), 128u * 1024) << "more than a pipe holds";
    const program_result r = run_through_shell(
        dir, "\"$0\" \"$@\" | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}",
        {"-i", "in.wav", "-m", "3", "-f", "ogm"}, "/bin/bash");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(path("in_chapter.txt")) == plain_chapters);
}

// Under an address-space limit in steps, from too small to start up to
// enough: each run starts not at all, or gives what a plain run gives, or
// ends with status 2 on the line of the file it could not open for want of
// memory. Never a signal, never a line garbled for want of a locale.
TEST_F(QuenlidBatch, MemoryThatRunsOutEndsTheRunWithALine) {
#ifdef SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizers reserve more address space than the limits leave";
#else
    int plain_runs = 0;
    for (int kib = 2048; kib <= 16384; kib += 64) {
        const program_result r = run_through_shell(dir, "ulimit -v " + std::to_string(kib) + "; exec \"$0\" \"$@\"",
                                                   {"-i", "in.wav", "-m", "3", "-f", "ogm"});
        const std::string where = std::to_string(kib) + " KiB";
        if (r.status == 127) continue;  // the loader could not map the program
        ASSERT_TRUE(r.status == 0 || r.status == 2) << where << ": status " << r.status;
        if (r.status == 0) {
            ++plain_runs;
            EXPECT_TRUE(r.out == plain_out) << where;
            EXPECT_TRUE(read_file(path("in_chapter.txt")) == plain_chapters) << where;
        } else {
            const std::vector<std::string> lines = split_lines(r.out);
            ASSERT_FALSE(lines.empty()) << where;
            EXPECT_TRUE(lines.back() == chapter_failed || lines.back() == cannot_open) << where << ": " << lines.back();
        }
    }
    EXPECT_GT(plain_runs, 0) << "no limit was enough";
#endif
}

// A small stack is enough: no large buffer lives on it.
TEST_F(QuenlidBatch, ASmallStackIsEnough) {
    const program_result r = run_through_shell(dir, "ulimit -s 256; exec \"$0\" \"$@\"",
                                               {"-i", "in.wav", "-m", "3", "-f", "ogm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == plain_out);
    EXPECT_TRUE(read_file(path("in_chapter.txt")) == plain_chapters);
}

// ---- files past 4 GiB ----------------------------------------------------------------

class QuenlidSparse : public QuenlidFiles {
protected:
    bool make_sparse(const std::string &name, uint64_t size,
                     const std::vector<std::pair<uint64_t, std::string>> &pieces) {
        return make_sparse_file(path(name), size, pieces);
    }
};

constexpr uint64_t four_gib = uint64_t{1} << 32;

TEST_F(QuenlidSparse, AnUnknownChunkOf4GiBBeforeTheData) {
    // An odd chunk of 0xFFFFFFFF bytes and its pad byte: the walk seeks
    // 2^32 bytes and finds the fmt and data chunks at 4 GiB + 20, and a
    // LIST chunk behind them.
    const std::string head = riff_wave(chunk_claiming("junk", 0xFFFFFFFFu, ""));
    const std::string rest = fmt_1000 + chunk("data", one_silence) + chunk("LIST", "ab");
    const uint64_t rest_at = 20 + four_gib;
    if (!make_sparse("big.wav", rest_at + rest.size(), {{0, head}, {rest_at, rest}}))
        GTEST_SKIP() << "the scratch file system has no sparse files";
    program_result r = run({"-i", "big.wav", "-m", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job_lines("big.wav", "big_chapter.txt") + m3 + unknown_line("junk", 0xFFFFFFFFu) +
                         one_line + unknown_line("LIST", 2));
    EXPECT_EQ(read_file(path("big_chapter.txt")), one_chapter);
}

TEST_F(QuenlidSparse, UnknownChunksStepPast4And8GiB) {
    // An odd chunk of 0xFFFFFFFF bytes and its pad byte put the next chunk at
    // 4 GiB + 20; one of 0xFFFFFFFE bytes puts the next at 8 GiB + 26. There
    // a fmt chunk and a data chunk that claims more than the file holds.
    const std::string head = riff_wave(chunk_claiming("junk", 0xFFFFFFFFu, ""));
    const std::string second = chunk_claiming("junk", 0xFFFFFFFEu, "");
    const std::string last =
        fmt_1000 + chunk_claiming("data", 4000, one_silence + silent_frames(4));
    const uint64_t second_at = 20 + four_gib, last_at = second_at + 8 + 0xFFFFFFFEu;
    ASSERT_EQ(last_at, 2 * four_gib + 26);
    if (!make_sparse("big.wav", last_at + last.size(), {{0, head}, {second_at, second}, {last_at, last}}))
        GTEST_SKIP() << "the scratch file system has no sparse files";
    program_result r = run({"-i", "big.wav", "-m", "3"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job_lines("big.wav", "big_chapter.txt") + m3 + unknown_line("junk", 0xFFFFFFFFu) +
                         unknown_line("junk", 0xFFFFFFFEu) + one_line + read_failed);
    EXPECT_EQ(read_file(path("big_chapter.txt")), one_chapter);
}

TEST_F(QuenlidSparse, AFmtChunkOfNearly4GiBIsSteppedOver) {
    // A "fmt " of 0xFFFFFFFF bytes: its 16 fields are read, the rest and the
    // pad byte stepped over, and the data chunk behind it uses its format.
    const std::string head =
        riff_wave(chunk_claiming("fmt ", 0xFFFFFFFFu, fmt_1000.substr(8)));
    const std::string last = chunk("data", one_silence);
    const uint64_t last_at = 20 + uint64_t{0xFFFFFFFFu} + 1;
    if (!make_sparse("fmt.wav", last_at + last.size(), {{0, head}, {last_at, last}}))
        GTEST_SKIP() << "the scratch file system has no sparse files";
    program_result r = run({"-i", "fmt.wav", "-m", "3"});
    EXPECT_EQ(r.out, job_lines("fmt.wav", "fmt_chapter.txt") + m3 + one_line);
    EXPECT_EQ(read_file(path("fmt_chapter.txt")), one_chapter);
}

TEST_F(QuenlidSparse, ASizeThatDidNotWrapKeepsTheChunksBehindIt) {
    // A data chunk of 24 bytes and an odd unknown chunk of 0xFFFFFFFF bytes
    // behind it that ends the file: from the first sample to the end are
    // 2^32 + 7 bytes more than the size field says, no whole multiple of
    // 2^32, so the size stands and the unknown chunk is stepped over.
    const std::string head = riff_wave(fmt_1000 + chunk("data", one_silence) +
                                       chunk_claiming("junk", 0xFFFFFFFFu, ""));
    const uint64_t size = head.size() + uint64_t{0xFFFFFFFFu};
    if (!make_sparse("near.wav", size, {{0, head}, {size - 1, "x"}}))
        GTEST_SKIP() << "the scratch file system has no sparse files";
    program_result r = run({"-i", "near.wav", "-m", "3"});
    EXPECT_EQ(r.out, job_lines("near.wav", "near_chapter.txt") + m3 + one_line +
                         unknown_line("junk", 0xFFFFFFFFu));
    EXPECT_EQ(read_file(path("near_chapter.txt")), one_chapter);
}

// A data chunk of 0xFFFFFFFC bytes, all holes but its first and last frame:
// zeros are honest silence, so the scan reads 4 GiB and finds one silence of
// 2^30 - 3 frames, 298 hours at 1000 Hz. Seconds of reading; labelled slow.
class QuenlidLarge : public QuenlidSparse {};

TEST_F(QuenlidLarge, ASilenceOf4GiBInOneDataChunk) {
    const std::string head =
        riff_wave(fmt_1000 + chunk_claiming("data", 0xFFFFFFFCu, loud_frames(1)));
    const uint64_t size = 44 + uint64_t{0xFFFFFFFCu};
    if (!make_sparse("long.wav", size, {{0, head}, {size - 4, loud_frames(1)}}))
        GTEST_SKIP() << "the scratch file system has no sparse files";
    program_result r = run({"-i", "long.wav", "-p", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job_lines("long.wav", "long_chapter.txt") + "298:15:41.823  1073741.821秒\n");
    EXPECT_EQ(read_file(path("long_chapter.txt")), "298:15:41.823\n");
}

// 2^32 + 24 bytes of data: 2^30 + 6 frames at 1000 Hz, 4 loud, 2^30 + 1
// silent (holes) and a loud last one. The silence starts at frame 5 and
// closes at frame 1073741830, which is 1073741830 * 4000 / 4000 ms =
// 298:15:41.830; it lasts 1073741825 / 1 / 1000 = 1073741.825 s. Frames 3
// and 4 read as a chunk header, so that a chunk wrongly ended after 24 bytes
// steps over the holes instead of walking them as chunks.
const uint64_t past_4_gib_data = (uint64_t{1} << 32) + 24;
const std::string past_4_gib_first_frames = loud_frames(2) + "junk" + le32(0xFFFFFFF0u);
const std::string past_4_gib_chapter = "298:15:41.830";
const std::string past_4_gib_line = past_4_gib_chapter + "  1073741.825秒\n";

TEST_F(QuenlidLarge, ASizeThatWrappedRunsToTheEndOfTheFile) {
    // The 32-bit size field holds 24, the low bits of the size: the chunk
    // runs to the end of the file instead of ending after 24 bytes, where
    // the silence would be walked as chunks.
    const std::string head =
        riff_wave(fmt_1000 + chunk_claiming("data", static_cast<uint32_t>(past_4_gib_data),
                                            past_4_gib_first_frames));
    const uint64_t size = 44 + past_4_gib_data;
    ASSERT_EQ(head.size(), 44 + past_4_gib_first_frames.size());
    if (!make_sparse("wrapped.wav", size, {{0, head}, {size - 4, loud_frames(1)}}))
        GTEST_SKIP() << "the scratch file system has no sparse files";
    program_result r = run({"-i", "wrapped.wav", "-p", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job_lines("wrapped.wav", "wrapped_chapter.txt") + past_4_gib_line);
    EXPECT_EQ(read_file(path("wrapped_chapter.txt")), past_4_gib_chapter + "\n");
}

TEST_F(QuenlidLarge, AnRf64DataSizePast4GiB) {
    // The ds64 size is taken whole: the LIST chunk behind the data, past
    // 4 GiB, is found.
    const std::string head =
        rf64_wave("RF64", ds64_chunk(0, past_4_gib_data) + fmt_1000 +
                              chunk_claiming("data", 0xFFFFFFFFu, past_4_gib_first_frames));
    const uint64_t data_at = head.size() - past_4_gib_first_frames.size();
    const std::string tail = loud_frames(1) + chunk("LIST", "ab");
    const uint64_t tail_at = data_at + past_4_gib_data - 4;
    if (!make_sparse("rf64.wav", tail_at + tail.size(), {{0, head}, {tail_at, tail}}))
        GTEST_SKIP() << "the scratch file system has no sparse files";
    program_result r = run({"-i", "rf64.wav", "-p", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job_lines("rf64.wav", "rf64_chapter.txt") + past_4_gib_line +
                         unknown_line("LIST", 2));
    EXPECT_EQ(read_file(path("rf64_chapter.txt")), past_4_gib_chapter + "\n");
}

#endif

}  // namespace
