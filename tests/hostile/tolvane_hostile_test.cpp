// Hostile input for tolvane: a table of generated ADTS files (header bytes at
// their edge values, lengths 0 to 8191, streams cut inside every field, tiny
// and huge frames), hostile names and outputs, and the check that a failure
// after the outputs are open keeps everything found before it.
#include "adts_fixture.h"
#include "hostile_support.h"
#include "program_run.h"
#include "tolvane_lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <ostream>
#ifndef _WIN32
#include <poll.h>
#endif
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {


std::string with_byte(std::string frame, size_t index, unsigned char value) {
    frame[index] = static_cast<char>(value);
    return frame;
}

std::string repeat(const std::string &piece, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += piece;
    return s;
}

// ---- the table of files --------------------------------------------------------

struct file_row {
    std::string name;                  // test name
    std::string stream;                // the input file
    std::vector<std::string> options;  // besides -i
    std::string console;               // everything printed after the job lines
    std::optional<std::string> trim;   // trim text; nullopt: must not exist
    std::optional<std::string> aac;    // AAC output; nullopt: must not exist
    std::string input = "in.aac";
    std::string delay_lines = "";      // printed before the job lines
};

bool has_aac_option(const std::vector<std::string> &options) {
    for (const std::string &o : options)
        if (o == "-a") return true;
    return false;
}

// Four frames, configurations 2 2 6 2: a closed run of the target 2 and an
// open one at the end.
const std::string prefix = adts_frames(2, 2) + adts_frame(6) + adts_frame(2);
const std::string prefix_target_frames = adts_frames(2, 2) + adts_frame(2);
const std::string prefix_survey = "00:00:00.000 2ch\n00:00:00.042 6ch\n00:00:00.064 2ch\n";
const std::string prefix_summary = "走査結果 : 2ch=3 6ch=1\n";
const std::string first_run = "00:00:00.000 - 00:00:00.042\n";
const std::string both_runs = first_run + "00:00:00.064 - 00:00:00.085\n";

const std::vector<std::string> survey_options = {"-a"};
const std::vector<std::string> extract_options = {"-t", "2", "-a"};

// A header that fails the test behind the prefix: the survey stops without a
// summary and writes nothing; the extraction closes the open run first, so
// its trim text describes every frame copied before.
void add_broken_header_rows(std::vector<file_row> *rows, const std::string &name,
                            const std::string &bad) {
    std::string stream = prefix + bad + adts_frame(2);
    rows->push_back({name + "_survey", stream, survey_options, prefix_survey + broken,
                     std::nullopt, std::nullopt});
    rows->push_back({name + "_extract", stream, extract_options,
                     "2chを抽出します。\n" + both_runs + broken, "trim(0,0)++trim(2,2)",
                     prefix_target_frames});
}

// The prefix, then a frame of 24 bytes cut after `kept` bytes.
void add_cut_rows(std::vector<file_row> *rows, int kept) {
    std::string stream = prefix + adts_frame(2).substr(0, static_cast<size_t>(kept));
    std::string name = "cut_last_frame_at_" + std::to_string(kept);
    if (kept < 7) {
        // A trailing fragment shorter than a header ends the walk normally.
        rows->push_back({name + "_survey", stream, survey_options,
                         prefix_survey + prefix_summary + "2chを抽出します。\n" + both_runs,
                         "trim(0,0)++trim(2,2)", prefix_target_frames});
        rows->push_back({name + "_extract", stream, extract_options,
                         "2chを抽出します。\n" + both_runs, "trim(0,0)++trim(2,2)",
                         prefix_target_frames});
    } else {
        rows->push_back({name + "_survey", stream, survey_options, prefix_survey + survey_short,
                         std::nullopt, std::nullopt});
        rows->push_back({name + "_extract", stream, extract_options,
                         "2chを抽出します。\n" + both_runs + extract_short,
                         "trim(0,0)++trim(2,2)", prefix_target_frames});
    }
}

void add_cut_first_frame_rows(std::vector<file_row> *rows, int kept) {
    std::string stream = adts_frame(2).substr(0, static_cast<size_t>(kept));
    std::string name = "cut_first_frame_at_" + std::to_string(kept);
    if (kept < 7) {
        rows->push_back({name + "_survey", stream, survey_options, "走査結果 :" + no_target,
                         std::nullopt, std::nullopt});
        rows->push_back({name + "_extract", stream, extract_options,
                         "2chを抽出します。\n" + target_absent(2), "", ""});
    } else {
        rows->push_back({name + "_survey", stream, survey_options,
                         "00:00:00.000 2ch\n" + survey_short, std::nullopt, std::nullopt});
        rows->push_back({name + "_extract", stream, extract_options,
                         "2chを抽出します。\n" + extract_short, "", ""});
    }
}

// Three frames whose header passes: the survey finds one configuration and
// the AAC output is the input again.
file_row accepted_stream(const std::string &name, const std::string &frame,
                         const std::string &config, const std::string &run_end,
                         const std::string &trim) {
    return {name,
            repeat(frame, 3),
            {"-a"},
            "00:00:00.000 " + config + "ch\n走査結果 : " + config + "ch=3\n" + config +
                "chを抽出します。\n00:00:00.000 - " + run_end + "\n",
            trim,
            repeat(frame, 3)};
}

// 100 empty-bodied frames of one sampling_frequency_index, without -a.
file_row rate_row(unsigned index, const std::string &run_end, const std::string &trim) {
    return {"rate_index_" + std::to_string(index),
            adts_frames(100, 2, index, 7),
            {},
            "00:00:00.000 2ch\n走査結果 : 2ch=100\n2chを抽出します。\n00:00:00.000 - " +
                run_end + "\n",
            trim,
            std::nullopt};
}

std::vector<file_row> make_file_rows() {
    std::vector<file_row> rows;

    // Syncword: byte 0 must be 0xFF, the high nibble of byte 1 all ones.
    for (unsigned char b0 : {0x00, 0x7F, 0xFE, 0xEF}) {
        char name[32];
        snprintf(name, sizeof name, "sync_byte0_%02X", b0);
        add_broken_header_rows(&rows, name, with_byte(adts_frame(2), 0, b0));
    }
    for (unsigned char b1 : {0xEF, 0xE1, 0x7F, 0x0F, 0x00}) {
        char name[32];
        snprintf(name, sizeof name, "sync_byte1_%02X", b1);
        add_broken_header_rows(&rows, name, with_byte(adts_frame(2), 1, b1));
    }
    // A header that says it is shorter than itself; configuration 6, so a
    // change line printed before the length test would show.
    for (unsigned length = 0; length < 7; ++length)
        add_broken_header_rows(&rows, "frame_length_" + std::to_string(length),
                               adts_frame(6, 3, length));
    add_broken_header_rows(&rows, "zero_bytes", std::string(7, '\0'));  // what a hole reads as
    add_broken_header_rows(&rows, "id3_tag", std::string("ID3\x04\0\0\0\0\0\x0A", 10) +
                                                 std::string(10, '\0'));

    // The low nibble of byte 1 (ID, layer, protection_absent) is never looked
    // at; with 0xF0 the frame claims a CRC, which is read as part of the body.
    for (unsigned char b1 : {0xF0, 0xF7, 0xF8, 0xF9, 0xFF}) {
        char name[32];
        snprintf(name, sizeof name, "accepted_byte1_%02X", b1);
        rows.push_back(accepted_stream(name, with_byte(adts_frame(2), 1, b1), "2",
                                       "00:00:00.064", "trim(0,1)"));
    }
    // Every bit set: sampling_frequency_index 15 (48 kHz), configuration 7,
    // length 8191, and all unread bits set too.
    rows.push_back(accepted_stream("all_bits_set", std::string(8191, '\xFF'), "7",
                                   "00:00:00.064", "trim(0,1)"));
    // Every read field at its lowest: index 0 (96 kHz), configuration 0,
    // length 7 (an empty body), and all unread bits clear.
    rows.push_back(accepted_stream("all_fields_lowest", std::string("\xFF\xF0\0\0\0\xE0\0", 7), "0",
                                   "00:00:00.032", "trim(0,0)"));
    // Buffer fullness and the raw block count are not read.
    rows.push_back(accepted_stream("unread_bits_clear",
                                   with_byte(with_byte(adts_frame(2), 5, 0x00), 6, 0x00), "2",
                                   "00:00:00.064", "trim(0,1)"));

    rows.push_back(rate_row(0, "00:00:01.066", "trim(0,30)"));
    rows.push_back(rate_row(11, "00:00:12.800", "trim(0,382)"));
    rows.push_back(rate_row(12, "00:00:02.133", "trim(0,62)"));
    rows.push_back(rate_row(15, "00:00:02.133", "trim(0,62)"));

    {
        // One frame of every configuration, then configuration 7 once more.
        std::string stream;
        for (unsigned c = 0; c < 8; ++c) stream += adts_frame(c);
        stream += adts_frame(7, 3, 24, 0x11);
        rows.push_back({"every_configuration",
                        stream,
                        {"-a"},
                        "00:00:00.000 0ch\n00:00:00.021 1ch\n00:00:00.042 2ch\n"
                        "00:00:00.064 3ch\n00:00:00.085 4ch\n00:00:00.106 5ch\n"
                        "00:00:00.128 6ch\n00:00:00.149 7ch\n"
                        "走査結果 : 0ch=1 1ch=1 2ch=1 3ch=1 4ch=1 5ch=1 6ch=1 7ch=2\n"
                        "7chを抽出します。\n00:00:00.149 - 00:00:00.191\n",
                        "trim(4,4)",
                        adts_frame(7) + adts_frame(7, 3, 24, 0x11)});
    }
    {
        // Each bit of the 13-bit length on its own and at the bounds: a
        // length decoded wrongly puts the next header in the wrong place.
        std::string stream;
        unsigned char fill = 0;
        for (unsigned length : {7u, 8u, 9u, 15u, 16u, 17u, 32u, 64u, 128u, 256u, 512u, 1024u,
                                2047u, 2048u, 4096u, 4095u, 8190u, 8191u})
            stream += adts_frame(2, 3, length, fill++);
        rows.push_back({"every_length_bit",
                        stream,
                        {"-a"},
                        "00:00:00.000 2ch\n走査結果 : 2ch=18\n2chを抽出します。\n"
                        "00:00:00.000 - 00:00:00.384\n",
                        "trim(0,11)",
                        stream});
    }
    {
        // 70 frames of 8191 bytes, 573370 in all: frames straddle the end
        // of the 512 KiB stream buffer.
        std::string stream = adts_frames(40, 2, 3, 8191) + adts_frames(10, 6, 3, 8191) +
                             adts_frames(20, 2, 3, 8191);
        rows.push_back({"largest_frames_across_stream_buffer",
                        stream,
                        {"-a"},
                        "00:00:00.000 2ch\n00:00:00.853 6ch\n00:00:01.066 2ch\n"
                        "走査結果 : 2ch=60 6ch=10\n2chを抽出します。\n"
                        "00:00:00.000 - 00:00:00.853\n00:00:01.066 - 00:00:01.492\n",
                        "trim(0,25)++trim(32,44)",
                        adts_frames(40, 2, 3, 8191) + adts_frames(20, 2, 3, 8191)});
    }
    {
        // 150001 header-only frames (1 MB): headers split at stream buffer
        // refills, and positions of half an hour.
        std::string twos = std::string(adts_frame(2, 3, 7));
        std::string stream = repeat(twos, 80000) + adts_frame(6, 3, 7) + repeat(twos, 70000);
        rows.push_back({"many_tiny_frames",
                        stream,
                        {"-a"},
                        "00:00:00.000 2ch\n00:28:26.666 6ch\n00:28:26.688 2ch\n"
                        "走査結果 : 2ch=150000 6ch=1\n2chを抽出します。\n"
                        "00:00:00.000 - 00:28:26.666\n00:28:26.688 - 00:53:20.021\n",
                        "trim(0,51148)++trim(51149,95903)",
                        repeat(twos, 150000)});
    }

    // The file ends inside every byte of the last frame's header and body.
    for (int kept = 1; kept < 24; ++kept) add_cut_rows(&rows, kept);
    for (int kept : {1, 6, 7, 23}) add_cut_first_frame_rows(&rows, kept);
    {
        std::string stream = prefix + adts_frame(2, 3, 8191).substr(0, 8190);
        rows.push_back({"cut_largest_frame_by_one_survey", stream, survey_options,
                        prefix_survey + survey_short, std::nullopt, std::nullopt});
        rows.push_back({"cut_largest_frame_by_one_extract", stream, extract_options,
                        "2chを抽出します。\n" + both_runs + extract_short,
                        "trim(0,0)++trim(2,2)", prefix_target_frames});
    }

    // Failures among the frames dropped for a negative delay still stop the
    // pass; the outputs stay empty.
    rows.push_back({"cut_among_dropped_frames",
                    adts_frames(2, 2) + adts_frame(2).substr(0, 10),
                    extract_options,
                    "2chを抽出します。\n5 ADTSフレームスキップしてAACを書きだします。6\n" +
                        extract_short,
                    "",
                    "",
                    "in delay-100ms.aac",
                    "delay test\nDELAY = -100ms\n"});
    // With -t the rate of a negative delay comes from the first header, here
    // an empty-bodied frame at 8 kHz: -100 ms is one frame and 28 ms over.
    rows.push_back({"negative_delay_rate_from_empty_first_frame",
                    adts_frames(3, 2, 11, 7),
                    extract_options,
                    "2chを抽出します。\n1 ADTSフレームスキップしてAACを書きだします。28\n"
                    "00:00:00.000 - 00:00:00.256\n",
                    "trim(0,7)",
                    adts_frames(2, 2, 11, 7),
                    "in delay-100ms.aac",
                    "delay test\nDELAY = -100ms\n"});
    return rows;
}

// gtest prints a failing row by its name, not as bytes.
void PrintTo(const file_row &row, std::ostream *os) { *os << row.name; }

const std::vector<file_row> &file_rows() {
    static const std::vector<file_row> rows = make_file_rows();
    return rows;
}

class TolvaneFile : public scratch_test, public ::testing::WithParamInterface<file_row> {};

std::string base_of(const std::string &input) { return input.substr(0, input.rfind('.')); }

TEST_P(TolvaneFile, GivesExactlyThis) {
    const file_row &row = GetParam();
    write_file(dir + "/" + row.input, row.stream);
    std::vector<std::string> args = {"-i", row.input};
    args.insert(args.end(), row.options.begin(), row.options.end());
    program_result r = run_tool(TOLVANE_PATH, args, dir);

    EXPECT_EQ(r.status, status_after(row.console));
    EXPECT_EQ(r.err, "");
    const std::string base = base_of(row.input);
    EXPECT_EQ(r.out, row.delay_lines + job(row.input, base, has_aac_option(row.options)) +
                         row.console);
    const std::string trim_path = dir + "/" + base + "_trim.txt";
    const std::string aac_path = dir + "/" + base + "_trim.aac";
    if (row.trim) {
        ASSERT_TRUE(file_exists(trim_path));
        EXPECT_EQ(read_file(trim_path), *row.trim);
    } else {
        EXPECT_FALSE(file_exists(trim_path));
    }
    if (row.aac) {
        ASSERT_TRUE(file_exists(aac_path));
        EXPECT_TRUE(read_file(aac_path) == *row.aac) << "AAC output differs";
    } else {
        EXPECT_FALSE(file_exists(aac_path));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TolvaneFile, ::testing::ValuesIn(file_rows()),
                         [](const ::testing::TestParamInfo<file_row> &info) {
                             return info.param.name;
                         });

// ---- nothing lost ----------------------------------------------------------------

// A failure at any frame of the extraction pass leaves exactly what a clean
// run over the frames before it gives, the run still open there included:
// the same console lines, trim elements and copied frames, then the message
// and status 2.
class TolvaneNothingLost : public scratch_test {
protected:
    struct outcome {
        std::string out, trim, aac;
    };
    outcome run_on(const std::string &name, const std::string &stream,
                   const std::vector<std::string> &options, int status) {
        write_file(dir + "/" + name, stream);
        std::vector<std::string> args = {"-i", name};
        args.insert(args.end(), options.begin(), options.end());
        program_result r = run_tool(TOLVANE_PATH, args, dir);
        EXPECT_EQ(r.status, status);
        outcome o{r.out, read_file(dir + "/" + base_of(name) + "_trim.txt"), ""};
        if (has_aac_option(options)) o.aac = read_file(dir + "/" + base_of(name) + "_trim.aac");
        return o;
    }
};

TEST_F(TolvaneNothingLost, AFailureAtEveryFrameKeepsWhatCameBefore) {
    const unsigned configs[] = {2, 2, 6, 2, 1, 1, 2, 2, 2, 6, 2};
    const unsigned lengths[] = {24, 7, 30, 8191, 9, 24, 100, 7, 50, 24, 13};
    const int frame_total = 11;
    std::vector<std::string> frames;
    for (int i = 0; i < frame_total; ++i)
        frames.push_back(adts_frame(configs[i], 3, lengths[i], static_cast<unsigned char>(i)));

    const struct {
        const char *what;
        std::string tail, message;
    } failures[] = {
        // Good frames after a broken header are never reached; a cut body
        // ends the file.
        {"bad syncword", with_byte(adts_frame(2), 1, 0x0F) + frames[0], broken},
        {"length 5", adts_frame(2, 3, 5) + frames[0], broken},
        {"cut body", adts_frame(2, 3, 40).substr(0, 20), extract_short},
    };
    // "n delay-30ms.aac": 30 ms at 48 kHz drops one frame.
    const struct {
        const char *name;
        std::vector<std::string> options;
        int dropped;
    } setups[] = {
        {"n.aac", {"-t", "2", "-a"}, 0},
        {"n.aac", {"-t", "2"}, 0},
        {"n delay-30ms.aac", {"-t", "2", "-a"}, 1},
    };
    for (const auto &setup : setups) {
        for (int j = 0; j <= frame_total; ++j) {
            // With a negative delay and -t the first header names the rate:
            // a failure in place of the first frame changes the skip line.
            if (setup.dropped > 0 && j == 0) continue;
            std::string before;
            for (int i = 0; i < j; ++i) before += frames[static_cast<size_t>(i)];
            // No frame at all: the clean run ends with the line of the
            // absent target, which a failure replaces.
            outcome clean = run_on(setup.name, before, setup.options, j == 0 ? 3 : 0);
            if (j == 0) clean.out.resize(clean.out.size() - target_absent(2).size());
            for (const auto &failure : failures) {
                outcome cut = run_on(setup.name, before + failure.tail, setup.options, 2);
                std::string where = std::string(setup.name) + " " +
                                    (setup.options.size() == 3 ? "-a " : "") + "after " +
                                    std::to_string(j) + " frames, " + failure.what;
                EXPECT_EQ(cut.out, clean.out + failure.message) << where;
                EXPECT_EQ(cut.trim, clean.trim) << where;
                EXPECT_TRUE(cut.aac == clean.aac) << where;
            }
        }
    }
}

TEST_F(TolvaneNothingLost, ManyRunsAllReachTheTrimText) {
    // 150000 header-only frames in the pattern 2 2 6: 50000 runs, a trim text
    // of some 700 KB written through a small text stream buffer.
    std::string unit = adts_frame(2, 3, 7) + adts_frame(2, 3, 7) + adts_frame(6, 3, 7);
    write_file(dir + "/m.aac", repeat(unit, 50000));
    program_result r = run_tool(TOLVANE_PATH, {"-i", "m.aac", "-t", "2"}, dir);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 2u + 1u + 50000u);  // job lines, announcement, runs
    EXPECT_EQ(lines[3], "00:00:00.000 - 00:00:00.042\n");
    EXPECT_EQ(lines.back(), "00:53:19.936 - 00:53:19.978\n");
    // Each run is two frames (42 ms, less than one video frame) starting
    // 64 ms after the one before.
    std::string expected;
    for (int64_t i = 0; i < 50000; ++i) {
        int64_t video = (64 * i * 30 + 500) / 1001;
        if (i > 0) expected += "++";
        expected += "trim(" + std::to_string(video) + "," + std::to_string(video) + ")";
    }
    std::string trim = read_file(dir + "/m_trim.txt");
    EXPECT_TRUE(trim == expected) << trim.size() << " bytes";
    EXPECT_EQ(trim.substr(trim.rfind("++")), "++trim(95902,95902)");
}

// ---- hostile names ----------------------------------------------------------------

class TolvaneName : public scratch_test {};

TEST_F(TolvaneName, UndecodableBytesNameTheSameFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "names arrive as UTF-16 on Windows: no undecodable bytes";
#else
    // Bytes no UTF-8 decoder may accept: a lone continuation byte, an
    // overlong '/', an encoded surrogate, a code point past U+10FFFF, a
    // sequence cut by the extension dot, one cut by the end of the name.
    const char *names[] = {"\x80.aac",         "\xC0\xAF.aac", "\xED\xB2\x80.aac",
                           "\xF4\x90\x80\x80.aac", "rec\xE3\x81.aac", "rec\xE3\x81"};
    for (const char *locale : {"LC_ALL=C.UTF-8", "LC_ALL=C", "LANG=C"}) {
        for (const std::string name : names) {
            std::string base = name.find('.') == std::string::npos ? name : base_of(name);
            write_file(dir + "/" + name, adts_frames(2, 2));
            program_result r = run_tool(TOLVANE_PATH, {"-i", name, "-a"}, dir, {locale});
            std::string where = std::string(locale) + " " + name;
            EXPECT_EQ(r.out, job(name, base, true) +
                                 "00:00:00.000 2ch\n走査結果 : 2ch=2\n2chを抽出します。\n"
                                 "00:00:00.000 - 00:00:00.042\n")
                << where;
            ASSERT_TRUE(file_exists(dir + "/" + base + "_trim.txt")) << where;
            EXPECT_EQ(read_file(dir + "/" + base + "_trim.txt"), "trim(0,0)") << where;
            EXPECT_EQ(read_file(dir + "/" + base + "_trim.aac"), adts_frames(2, 2)) << where;
            remove_tree(dir);
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        }
    }
#endif
}

TEST_F(TolvaneName, FormatDirectivesInNamesAndTrimTextsAreText) {
    const std::string name = "%s%n%ls%d.aac";
    write_file(dir + "/" + name, adts_frames(2, 2));
    program_result r = run_tool(
        TOLVANE_PATH, {"-i", name, "-t", "2", "-a", "-s", "%n%s", "-e", "%ls%%"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job(name, "%s%n%ls%d", true) +
                         "2chを抽出します。\n00:00:00.000 - 00:00:00.042\n");
    EXPECT_EQ(read_file(dir + "/%s%n%ls%d_trim.txt"), "trim(0%n%s,0%ls%%)");
}

TEST_F(TolvaneName, AnUndecodableByteInsideTheDelayStopsTheNumber) {
#ifdef _WIN32
    GTEST_SKIP() << "names arrive as UTF-16 on Windows: no undecodable bytes";
#else
    const std::string name = "x delay-100\xFFms.aac";
    write_file(dir + "/" + name, adts_frames(2, 2));
    program_result r = run_tool(TOLVANE_PATH, {"-i", name, "-t", "2"}, dir);
    EXPECT_EQ(r.out, "delay test\n" + job(name, base_of(name), false) +
                         "2chを抽出します。\n00:00:00.000 - 00:00:00.042\n");
#endif
}

TEST_F(TolvaneName, ANameOf1500CharactersIsCutAndStillNamesItsFile) {
    // The first 1023 characters name a file five directories deep; the
    // program keeps those, and the outputs take the first 1014 of them.
    std::string kept = make_deep_path(dir, 1023, 'n');
    std::string name = kept + "/" + std::string(1500 - 1024, 'x');
    ASSERT_EQ(name.size(), 1500u);
    write_file(dir + "/" + kept, adts_frames(3, 2));
    program_result r = run_tool(TOLVANE_PATH, {"-i", name, "-t", "2", "-a"}, dir);
    std::string base = kept.substr(0, 1014);
    EXPECT_EQ(r.out, job(kept, base, true) + "2chを抽出します。\n00:00:00.000 - 00:00:00.064\n");
    EXPECT_EQ(read_file(dir + "/" + base + "_trim.txt"), "trim(0,1)");
    EXPECT_EQ(read_file(dir + "/" + base + "_trim.aac"), adts_frames(3, 2));
}

TEST_F(TolvaneName, ANameOf1500WideCharacters) {
#ifdef _WIN32
    GTEST_SKIP() << "how long a file name may be is the file system's: the Linux limit of 255 bytes";
#else
    std::string wide;
    for (int i = 0; i < 1500; ++i) wide += "あ";
    std::string kept, base;
    for (int i = 0; i < 1023; ++i) kept += "あ";
    for (int i = 0; i < 1014; ++i) base += "あ";

    program_result r = run_tool(TOLVANE_PATH, {"-i", wide}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job(kept, base, false) + cannot_open);

    // As an output base: a file name of 3051 bytes cannot be created.
    write_file(dir + "/w.aac", adts_frames(2, 2));
    r = run_tool(TOLVANE_PATH, {"-i", "w.aac", "-o", wide, "-t", "2", "-a"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job("w.aac", base, true) + "2chを抽出します。\n" + trim_failed);
#endif
}

#ifdef _WIN32
TEST(TolvaneFiles, NotOnWindows) {
    GTEST_SKIP() << "symlinks to devices, /dev/full, setpriv and chmod, and FIFOs past 4 GiB are POSIX only";
}
#else
// ---- hostile inputs and outputs ----------------------------------------------------------------

class TolvaneFiles : public scratch_test {
protected:
    program_result run(const std::vector<std::string> &args) {
        return run_tool(TOLVANE_PATH, args, dir);
    }
};

TEST_F(TolvaneFiles, InputsThatAreNoRegularFile) {
    // A directory, which fopen opens here, is not taken for an empty stream.
    ASSERT_EQ(mkdir(path("d.aac").c_str(), 0755), 0);
    EXPECT_EQ(run({"-i", "d.aac", "-a"}).out, job("d.aac", "d", true) + cannot_open);
    EXPECT_EQ(run({"-i", "d.aac", "-t", "2", "-a"}).out, job("d.aac", "d", true) + cannot_open);
    EXPECT_FALSE(file_exists(path("d_trim.txt")));
    EXPECT_FALSE(file_exists(path("d_trim.aac")));

    // Endless zeros: the first header is broken.
    ASSERT_EQ(symlink("/dev/zero", path("z.aac").c_str()), 0);
    EXPECT_EQ(run({"-i", "z.aac", "-a"}).out, job("z.aac", "z", true) + broken);
    EXPECT_EQ(run({"-i", "z.aac", "-t", "0", "-a"}).out,
              job("z.aac", "z", true) + "0chを抽出します。\n" + broken);
    EXPECT_EQ(read_file(path("z_trim.aac")), "");

    ASSERT_EQ(symlink("/dev/null", path("e.aac").c_str()), 0);
    EXPECT_EQ(run({"-i", "e.aac"}).out, job("e.aac", "e", false) + "走査結果 :" + no_target);
}

TEST_F(TolvaneFiles, OutputsThatCannotBeCreated) {
    write_file(path("in.aac"), adts_frames(2, 2));
    const std::string announce = "2chを抽出します。\n";
    // No such directory, and a regular file where a directory should be.
    EXPECT_EQ(run({"-i", "in.aac", "-o", "nodir/x", "-t", "2", "-a"}).out,
              job("in.aac", "nodir/x", true) + announce + trim_failed);
    write_file(path("plain"), "");
    EXPECT_EQ(run({"-i", "in.aac", "-o", "plain/x", "-a"}).out,
              job("in.aac", "plain/x", true) +
                  "00:00:00.000 2ch\n走査結果 : 2ch=2\n" + announce + trim_failed);
    // A symlink into nowhere.
    ASSERT_EQ(symlink("/nonexistent-dir/f", path("s_trim.aac").c_str()), 0);
    EXPECT_EQ(run({"-i", "in.aac", "-o", "s", "-t", "2", "-a"}).out,
              job("in.aac", "s", true) + announce + aac_open_failed);
    EXPECT_EQ(read_file(path("s_trim.txt")), "");
}

TEST_F(TolvaneFiles, UnwritableFolderAndReadOnlyOutputs) {
    // Root writes through any permission, so the program runs as nobody then.
    std::string exe = path("tolvane");
    write_file(exe, read_file(TOLVANE_PATH));
    ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
    write_file(path("ro/in.aac"), adts_frames(2, 2));
    ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);

    bool available = true;
    program_result r = run_unprivileged(exe, {"-i", "in.aac", "-t", "2", "-a"}, path("ro"),
                                        &available);
    if (!available) GTEST_SKIP() << "running as root and setpriv is missing: cannot drop root";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job("in.aac", "in", true) + "2chを抽出します。\n" + trim_failed);
    EXPECT_FALSE(file_exists(path("ro/in_trim.txt")));

    // A writable folder with read-only output files in place.
    ASSERT_EQ(mkdir(path("rw").c_str(), 0777), 0);
    ASSERT_EQ(chmod(path("rw").c_str(), 0777), 0);
    write_file(path("rw/in.aac"), adts_frames(2, 2));
    write_file(path("rw/in_trim.aac"), "old");
    ASSERT_EQ(chmod(path("rw/in_trim.aac").c_str(), 0444), 0);
    r = run_unprivileged(exe, {"-i", "in.aac", "-t", "2", "-a"}, path("rw"), &available);
    EXPECT_EQ(r.out, job("in.aac", "in", true) + "2chを抽出します。\n" + aac_open_failed);
    EXPECT_EQ(read_file(path("rw/in_trim.txt")), "");
    EXPECT_EQ(read_file(path("rw/in_trim.aac")), "old");

    write_file(path("rw/in_trim.txt"), "old");
    ASSERT_EQ(chmod(path("rw/in_trim.txt").c_str(), 0444), 0);
    r = run_unprivileged(exe, {"-i", "in.aac", "-a"}, path("rw"), &available);
    EXPECT_EQ(r.out, job("in.aac", "in", true) +
                         "00:00:00.000 2ch\n走査結果 : 2ch=2\n2chを抽出します。\n" + trim_failed);
    EXPECT_EQ(read_file(path("rw/in_trim.txt")), "old");
}

TEST_F(TolvaneFiles, FullDiskUnderTheAacOutput) {
    // 2 MB of frames: the 512 KiB buffer fails to flush during the pass, so
    // some frames are reported as they are written, and the close reports
    // the cut output once more. The trim text is whole.
    write_file(path("big.aac"), adts_frames(2000, 2, 3, 1000));
    ASSERT_EQ(symlink("/dev/full", path("big_trim.aac").c_str()), 0);
    program_result r = run({"-i", "big.aac", "-t", "2", "-a"});
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0] + lines[1] + lines[2] + lines[3],
              job("big.aac", "big", true) + "2chを抽出します。\n");
    size_t reported = 0;
    while (4 + reported < lines.size() && lines[4 + reported] == aac_write_failed) ++reported;
    EXPECT_GE(reported, 1u);
    EXPECT_LE(reported, 4u);  // at most once per failed buffer flush
    ASSERT_EQ(lines.size(), 4 + reported + 2);
    EXPECT_EQ(lines[4 + reported], "00:00:00.000 - 00:00:42.666\n");
    EXPECT_EQ(lines[5 + reported], aac_write_failed);
    EXPECT_EQ(read_file(path("big_trim.txt")), "trim(0,1278)");
}

TEST_F(TolvaneFiles, FullDiskUnderTheTrimText) {
    // 30000 runs: the trim text overflows its buffer long before the close.
    // The AAC output still gets every frame; the close reports the trim text.
    std::string unit = adts_frame(2, 3, 7) + adts_frame(6, 3, 7);
    write_file(path("many.aac"), repeat(unit, 30000));
    ASSERT_EQ(symlink("/dev/full", path("many_trim.txt").c_str()), 0);
    program_result r = run({"-i", "many.aac", "-t", "2", "-a"});
    std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 4u + 30000u + 1u);
    EXPECT_EQ(lines[4], "00:00:00.000 - 00:00:00.021\n");
    EXPECT_EQ(lines.back(), trim_failed);
    EXPECT_TRUE(read_file(path("many_trim.aac")) == repeat(adts_frame(2, 3, 7), 30000));
}

TEST_F(TolvaneFiles, FullDiskUnderBothOutputsReportsOnce) {
    write_file(path("b.aac"), adts_frames(2, 2));
    ASSERT_EQ(symlink("/dev/full", path("b_trim.txt").c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", path("b_trim.aac").c_str()), 0);
    EXPECT_EQ(run({"-i", "b.aac", "-t", "2", "-a"}).out,
              job("b.aac", "b", true) + "2chを抽出します。\n00:00:00.000 - 00:00:00.042\n" +
                  trim_failed);
}

TEST_F(TolvaneFiles, ABrokenHeaderIsTheOnlyReportEvenOnAFullDisk) {
    write_file(path("c.aac"), adts_frames(2, 2) + adts_frame(6) + adts_frame(2, 3, 0));
    ASSERT_EQ(symlink("/dev/full", path("c_trim.aac").c_str()), 0);
    EXPECT_EQ(run({"-i", "c.aac", "-t", "2", "-a"}).out,
              job("c.aac", "c", true) + "2chを抽出します。\n00:00:00.000 - 00:00:00.042\n" +
                  broken);
    EXPECT_EQ(read_file(path("c_trim.txt")), "trim(0,0)");
}

TEST_F(TolvaneFiles, AnAacOutputNamedLikeTheInputIsRefused) {
    // The survey would read the file, and opening the AAC output empty it
    // before the extraction: refused before either.
    write_file(path("x_trim.aac"), adts_frames(3, 2));
    program_result r = run({"-i", "x_trim.aac", "-o", "x", "-a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job("x_trim.aac", "x", true) + same_file);
    EXPECT_FALSE(file_exists(path("x_trim.txt")));
    EXPECT_EQ(read_file(path("x_trim.aac")), adts_frames(3, 2));
}

// ---- a stream past 4 GiB ----------------------------------------------------------------

// An ADTS stream cannot be mostly holes: a header is needed every 8191 bytes
// at most, and a hole reads as zeros, which is a broken header. So the
// stream of 4.3 GB goes through named pipes instead, written and checked by
// threads of the test: tolvane reads and copies every byte, and no disk is
// used. With -t there is one pass (the rewind on a pipe does nothing).
class TolvaneLarge : public TolvaneFiles {};

constexpr unsigned large_frame = 8191;
constexpr uint32_t large_frames = 525000;      // 4300275000 bytes
constexpr uint32_t large_odd_frame = 524400;   // starts at byte 4295360400, past 2^32

std::string large_header(unsigned config) { return adts_frame(config, 3, large_frame).substr(0, 7); }

// Frame i: a header, its number in the first 4 body bytes, then filler.
void fill_large_frame(unsigned char *frame, uint32_t i, const std::string &header) {
    memcpy(frame, header.data(), 7);
    memcpy(frame + 7, &i, 4);
}

bool wait_for(int fd, short events, const std::atomic<bool> &done) {
    struct pollfd p = {fd, events, 0};
    while (!done) {
        int n = poll(&p, 1, 200);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
    // The program has ended: take what is left in the pipe.
    return poll(&p, 1, 0) > 0;
}

TEST_F(TolvaneLarge, AStreamPast4GiBThroughPipes) {
    ASSERT_EQ(mkfifo(path("l.aac").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(path("l_trim.aac").c_str(), 0600), 0);
    // Both ends are held open read-write, so no open ever blocks and the
    // threads can give up once the program has ended.
    int in_fd = open(path("l.aac").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    int out_fd = open(path("l_trim.aac").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(in_fd, 0);
    ASSERT_GE(out_fd, 0);
    std::atomic<bool> done{false};

    std::thread writer([&] {
        const std::string twos = large_header(2), sixes = large_header(6);
        std::vector<unsigned char> block(64 * large_frame, 0x5A);
        bool failed = false;
        for (uint32_t i = 0; i < large_frames && !done && !failed;) {
            size_t used = 0;
            for (; used < 64 && i < large_frames; ++used, ++i)
                fill_large_frame(block.data() + used * large_frame, i,
                                 i == large_odd_frame ? sixes : twos);
            size_t bytes = used * large_frame, sent = 0;
            while (sent < bytes && !failed) {
                if (!wait_for(in_fd, POLLOUT, done)) failed = true;
                ssize_t n = failed ? 0 : write(in_fd, block.data() + sent, bytes - sent);
                if (n > 0) sent += static_cast<size_t>(n);
                else if (n < 0 && errno != EINTR && errno != EAGAIN) failed = true;
            }
        }
        close(in_fd);  // the last writer: the program sees the end of the stream
    });

    uint64_t received = 0;
    uint32_t mismatched_frames = 0, next = 0;
    std::thread reader([&] {
        const std::string twos = large_header(2);
        std::vector<unsigned char> frame(large_frame), expected(large_frame, 0x5A);
        size_t have = 0;
        while (wait_for(out_fd, POLLIN, done)) {
            ssize_t n = read(out_fd, frame.data() + have, large_frame - have);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                break;
            }
            have += static_cast<size_t>(n);
            received += static_cast<uint64_t>(n);
            if (have < large_frame) continue;
            if (next == large_odd_frame) ++next;  // the frame of configuration 6 is not copied
            fill_large_frame(expected.data(), next++, twos);
            if (memcmp(frame.data(), expected.data(), large_frame) != 0) ++mismatched_frames;
            have = 0;
        }
    });

    program_result r = run({"-i", "l.aac", "-t", "2", "-a"});
    done = true;
    writer.join();
    reader.join();
    close(out_fd);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job("l.aac", "l", true) +
                         "2chを抽出します。\n00:00:00.000 - 03:06:27.200\n"
                         "03:06:27.221 - 03:06:39.999\n");
    EXPECT_EQ(read_file(path("l_trim.txt")), "trim(0,335280)++trim(335281,335663)");
    EXPECT_EQ(received, uint64_t{large_frames - 1} * large_frame);
    EXPECT_EQ(mismatched_frames, 0u);
}

#endif

}  // namespace
