// The silence scan of one data chunk, against the rules computed one frame
// at a time, and at the block boundaries of the block-wise reading.
#include "chapter_para.h"
#include "chapter_writer.h"
#include "silence_scan.h"
#include "wave_reader.h"
#include "quenlid_lines.h"
#include "wave_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

struct scan_result {
    bool ok = false;
    std::string console;
    std::string chapters;
    long stop = -1;  // input position after the scan
};

std::string rest_of(FILE *file) {
    std::string bytes;
    std::rewind(file);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) bytes.append(buf, n);
    return bytes;
}

// Scans `stored` (the bytes the file holds from the chunk's data on) as a
// chunk of chunk_size bytes of the format, behind lead_in_bytes of something
// else.
scan_result run_format_scan(const std::string &stored, uint32_t chunk_size, const wave_format &format,
                            int32_t threshold, int32_t min_silence_ms, int32_t position,
                            uint32_t block_frames, size_t lead_in_bytes, chunk_reach reach) {
    const std::string lead_in(lead_in_bytes, 'L');
    FILE *in = std::tmpfile();
    FILE *chapter = std::tmpfile();
    std::fwrite(lead_in.data(), 1, lead_in.size(), in);
    std::fwrite(stored.data(), 1, stored.size(), in);
    // The scan reads the descriptor itself, from the first byte of the data.
    std::fflush(in);
    lseek(fileno(in), static_cast<off_t>(lead_in.size()), SEEK_SET);
    input_file input;
    input_on_descriptor(fileno(in), &input);

    chapter_para para{};
    para.threshold = threshold;
    para.min_silence_ms = min_silence_ms;
    para.position = position;
    chapter_writer writer;
    start_chapter_file(&writer, chapter, plain_chapters);
    scan_result result;
    testing::internal::CaptureStdout();
    result.ok = scan_data_chunk(&input, chunk_size, reach, &format, &para, &writer, block_frames);
    std::fflush(stdout);
    result.console = testing::internal::GetCapturedStdout();
    result.stop = static_cast<long>(input_position(&input)) - static_cast<long>(lead_in.size());
    result.chapters = rest_of(chapter);
    std::fclose(in);
    std::fclose(chapter);
    return result;
}

// The same for 16-bit stereo.
scan_result run_scan_sized(const std::string &stored, uint32_t chunk_size, uint32_t avg_bytes_per_sec,
                     int32_t threshold, int32_t min_silence_ms, int32_t position,
                     uint32_t block_frames = scan_block_frames, size_t lead_in_bytes = 4,
                     chunk_reach reach = to_chunk_size) {
    const wave_format format{pcm_format_tag, 2, avg_bytes_per_sec, 16};
    return run_format_scan(stored, chunk_size, format, threshold, min_silence_ms, position,
                           block_frames, lead_in_bytes, reach);
}

scan_result run_scan(const std::string &data, uint32_t avg_bytes_per_sec, int32_t threshold,
                     int32_t min_silence_ms, int32_t position,
                     uint32_t block_frames = scan_block_frames) {
    return run_scan_sized(data, static_cast<uint32_t>(data.size()), avg_bytes_per_sec, threshold,
                    min_silence_ms, position, block_frames);
}

// 3 s at 48000 Hz: silences of 300 ms from frame 24001, 100 ms from frame
// 96001, and one from frame 139201 to the end.
std::string worked_example_data() {
    return loud_frames(24000) + silent_frames(14400) + loud_frames(57600) + silent_frames(4800) +
           loud_frames(38400) + silent_frames(4800);
}

TEST(SilenceScan, WorkedExampleAt48000Hz) {
    const std::string data = worked_example_data();
    ASSERT_EQ(data.size(), 576000u);
    const char *clocks[] = {"00:00:00.500", "00:00:00.650", "00:00:00.800"};
    for (int position = 0; position <= 2; ++position) {
        scan_result r = run_scan(data, 192000, 0, 200, position);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.console, std::string(clocks[position]) + "  0.300秒\n") << position;
        EXPECT_EQ(r.chapters, std::string(clocks[position]) + "\n") << position;
        EXPECT_EQ(r.stop, 576000);
    }
}

TEST(SilenceScan, At44100HzTimesAreExact) {
    // Frame 441001: 441001 * 4000 / 176400 = 10000.02 ms; 8820 frames are
    // 8820 / 44.1 / 1000 = 0.2 s.
    const std::string data = loud_frames(441000) + silent_frames(8820) + loud_frames(1);
    scan_result r = run_scan(data, 176400, 0, 200, 0);
    EXPECT_EQ(r.chapters, "00:00:10.000\n");
    EXPECT_EQ(r.console, "00:00:10.000  0.200秒\n");
}

TEST(SilenceScan, ExactTimesAtRatesOfNoWholeKilohertz) {
    // A silence that starts 20 s and r / 1000 frames in and lasts 1.2345 s,
    // rounded down to whole frames. Times are frame * 4000 / avg, rounded
    // down; seconds are frames / (avg / 4000) / 1000.
    struct case_t {
        uint32_t avg_bytes_per_sec;
        uint32_t first_silent, silent;
        const char *clocks[3];  // position 0, 1, 2
        const char *seconds;
    };
    const case_t cases[] = {
        // 44100 Hz: 882044 * 4000 / 176400 = 20000.998; + 54441 / 2 = 909264:
        // 20618.23; + 54441 = 936485: 21235.49. 54441 / 44.1 / 1000 = 1.23449.
        {176400, 882044, 54441, {"00:00:20.000", "00:00:20.618", "00:00:21.235"}, "1.234"},
        // 22050 Hz: 441022 -> 20000.998; 454632 -> 20618.23; 468242 ->
        // 21235.46. 27220 / 22.05 / 1000 = 1.23447.
        {88200, 441022, 27220, {"00:00:20.000", "00:00:20.618", "00:00:21.235"}, "1.234"},
        // 11025 Hz: 220511 -> 20000.998; 227316 -> 20618.23; 234121 ->
        // 21235.46. 13610 / 11.025 / 1000 = 1.23447.
        {44100, 220511, 13610, {"00:00:20.000", "00:00:20.618", "00:00:21.235"}, "1.234"},
        // 88200 Hz: 1764088 -> 20000.998; 1818529 -> 20618.24; 1872970 ->
        // 21235.49. 108882 / 88.2 / 1000 = 1.23449.
        {352800, 1764088, 108882, {"00:00:20.000", "00:00:20.618", "00:00:21.235"}, "1.234"},
    };
    for (const case_t &c : cases) {
        const std::string data = loud_frames(c.first_silent - 1) + silent_frames(c.silent) +
                                 loud_frames(1);
        for (int position = 0; position <= 2; ++position) {
            scan_result r = run_scan(data, c.avg_bytes_per_sec, 0, 1000, position);
            EXPECT_EQ(r.chapters, std::string(c.clocks[position]) + "\n")
                << c.avg_bytes_per_sec << " position " << position;
            EXPECT_EQ(r.console, std::string(c.clocks[position]) + "  " + c.seconds + "秒\n")
                << c.avg_bytes_per_sec << " position " << position;
        }
    }
}

TEST(MinFrames, ExactQuotientWithSaturation) {
    struct case_t {
        uint32_t avg_bytes_per_sec;
        int32_t min_silence_ms;
        uint32_t frames;
    };
    const case_t cases[] = {
        {176400, 200, 8820},
        {192000, 200, 9600},
        {192000, 0, 0},
        {4000, 1, 1},
        {4000, 3, 3},
        {7999, 1, 1},             // 7999 / 4000 truncated
        {192000, -1, UINT32_MAX},  // negative: never
        {4000, -1, UINT32_MAX},
        {1000, -1, 0},  // -0.25 truncates to 0
        {UINT32_MAX, INT32_MIN, UINT32_MAX},
        {UINT32_MAX, INT32_MAX, UINT32_MAX},
        {4194304000u, 4096, UINT32_MAX},  // exactly 2^32: would wrap to 0
        {4194304000u, 4095, 4293918720u},
    };
    for (const case_t &c : cases)
        EXPECT_EQ(min_silence_frames(c.avg_bytes_per_sec, c.min_silence_ms, 4), c.frames)
            << c.avg_bytes_per_sec << " " << c.min_silence_ms;
}

TEST(SilenceScan, ThresholdDecidesWhatIsSilent) {
    // 4000 bytes per second: one frame per millisecond, min_frames = min_silence_ms.
    // Three frames under test between frames loud at any threshold up to 32767.
    struct case_t {
        int16_t left, right;
        int32_t threshold;
        bool silent;
    };
    const case_t cases[] = {
        {0, 0, 0, true},
        {1, 0, 0, false},
        {0, -1, 0, false},
        {5, -5, 5, true},
        {6, 0, 5, false},
        {0, -6, 5, false},
        {32767, -32767, 32767, true},
        {-32768, 0, 32767, false},
        {0, -32768, 32767, false},
        {0, 0, -1, false},
    };
    const std::string edge = frame(-32768, -32768);
    for (const case_t &c : cases) {
        const std::string tested = frame(c.left, c.right);
        const std::string data = edge + edge + tested + tested + tested + edge;
        scan_result r = run_scan(data, 4000, c.threshold, 3, 0);
        EXPECT_EQ(r.chapters, c.silent ? "00:00:00.003\n" : "")
            << c.left << "," << c.right << " threshold " << c.threshold;
    }
}

TEST(SilenceScan, ThresholdOfAllOrNothing) {
    const std::string data = worked_example_data();
    // 32768 or more: one run over the whole chunk, never closed.
    EXPECT_EQ(run_scan(data, 192000, 32768, 0, 0).chapters, "");
    EXPECT_EQ(run_scan(data, 192000, INT32_MAX, 0, 0).chapters, "");
    // Negative: every frame loud.
    EXPECT_EQ(run_scan(silent_frames(100) + loud_frames(1), 4000, -1, 0, 0).chapters, "");
}

TEST(SilenceScan, RunOfExactlyMinFramesCounts) {
    const std::string exact = loud_frames(10) + silent_frames(9600) + loud_frames(10);
    const std::string one_short = loud_frames(10) + silent_frames(9599) + loud_frames(10);
    EXPECT_EQ(run_scan(exact, 192000, 0, 200, 0).chapters, "00:00:00.000\n");
    EXPECT_EQ(run_scan(one_short, 192000, 0, 200, 0).chapters, "");
}

TEST(SilenceScan, MinimumZeroTakesEverySilentFrame) {
    // At 8000 bytes per second a single frame is 0.0005 s: printed from the
    // double 0.0005 as 0.001.
    const std::string data = loud_frames(3) + silent_frames(1) + loud_frames(3) + silent_frames(2) +
                             loud_frames(1);
    scan_result r = run_scan(data, 8000, 0, 0, 0);
    EXPECT_EQ(r.console, "00:00:00.002  0.001秒\n00:00:00.004  0.001秒\n");
    EXPECT_EQ(r.chapters, "00:00:00.002\n00:00:00.004\n");
}

TEST(SilenceScan, NegativeMinimumYieldsNothing) {
    const std::string data = loud_frames(3) + silent_frames(500) + loud_frames(3);
    EXPECT_EQ(run_scan(data, 4000, 0, -1, 0).chapters, "");
    EXPECT_EQ(run_scan(data, 4000, 0, INT32_MIN, 0).chapters, "");
    EXPECT_EQ(run_scan(data, UINT32_MAX, 0, INT32_MIN, 0).chapters, "");
    // A minimum that truncates to 0 frames is 0.
    EXPECT_EQ(run_scan(data, 4000, 0, 0, 0).chapters, "00:00:00.004\n");
}

TEST(SilenceScan, MiddleDropsTheHalfFrame) {
    // A run of 5 frames from frame 10: the middle is frame 12.
    const std::string data = loud_frames(9) + silent_frames(5) + loud_frames(1);
    EXPECT_EQ(run_scan(data, 4000, 0, 5, 1).chapters, "00:00:00.012\n");
    EXPECT_EQ(run_scan(data, 4000, 0, 5, 2).chapters, "00:00:00.015\n");
    EXPECT_EQ(run_scan(data, 4000, 0, 6, 1).chapters, "");
}

TEST(SilenceScan, SilenceFromTheFirstFrameStartsAtFrameOne) {
    const std::string data = silent_frames(4) + loud_frames(1);
    EXPECT_EQ(run_scan(data, 4000, 0, 4, 0).chapters, "00:00:00.001\n");
    EXPECT_EQ(run_scan(data, 8000, 0, 2, 0).chapters, "00:00:00.000\n");
    EXPECT_EQ(run_scan(data, 4000, 0, 4, 2).chapters, "00:00:00.005\n");
}

TEST(SilenceScan, SilenceToTheEndOfTheChunkIsDropped) {
    const std::string data = loud_frames(3) + silent_frames(20);
    scan_result r = run_scan(data, 4000, 0, 0, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(r.chapters, "");
}

TEST(SilenceScan, ChunkTooSmallForAFrameReadsNothing) {
    for (uint32_t size = 0; size < 4; ++size) {
        scan_result r = run_scan_sized(std::string(8, '\0'), size, 4000, 0, 0, 0);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.stop, 0) << size;
        EXPECT_EQ(r.console, "");
    }
}

TEST(SilenceScan, ByteRateBelow4000IsRefused) {
    const std::string data = loud_frames(1) + silent_frames(5) + loud_frames(1);
    for (uint32_t avg : {0u, 1u, 3999u}) {
        for (uint32_t size : {2u, static_cast<uint32_t>(data.size())}) {
            scan_result r = run_scan_sized(data, size, avg, 0, 0, 0);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.console, rate_too_low);
            EXPECT_EQ(r.chapters, "");
        }
    }
    EXPECT_TRUE(run_scan(data, 4000, 0, 0, 0).ok);
}

TEST(SilenceScan, HoursAreNotWrapped) {
    // 100 hours at 1000 Hz: 360,000,000 silent frames, held as a hole of the
    // file, then one loud frame.
    const uint64_t silent = 360000000;
    FILE *in = std::tmpfile();
    FILE *chapter = std::tmpfile();
    ASSERT_EQ(fseeko(in, static_cast<off_t>(silent * 4), SEEK_SET), 0);
    const std::string closing = frame(1, 1);
    std::fwrite(closing.data(), 1, closing.size(), in);
    std::fflush(in);
    lseek(fileno(in), 0, SEEK_SET);
    input_file input;
    input_on_descriptor(fileno(in), &input);
    chapter_para para{};
    para.threshold = 0;
    para.min_silence_ms = 200;
    para.position = 2;
    chapter_writer writer;
    start_chapter_file(&writer, chapter, plain_chapters);
    testing::internal::CaptureStdout();
    const wave_format format{pcm_format_tag, 2, 4000, 16};
    EXPECT_TRUE(scan_data_chunk(&input, silent * 4 + 4, to_chunk_size, &format, &para, &writer));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "100:00:00.001  360000.000秒\n");
    EXPECT_EQ(rest_of(chapter), "100:00:00.001\n");
    std::fclose(in);
    std::fclose(chapter);
}

// --- block-wise reading ---

TEST(BlockScan, SilenceAcrossTheBlockBoundaries) {
    // Blocks of 4 frames: frames 1-4, 5-8, 9-12, ...
    struct case_t {
        const char *what;
        std::string data;
        const char *chapters;  // position 0, one frame per ms
    };
    const case_t cases[] = {
        {"spans two blocks", loud_frames(2) + silent_frames(4) + loud_frames(6), "00:00:00.003\n"},
        {"spans three blocks", loud_frames(3) + silent_frames(6) + loud_frames(3), "00:00:00.004\n"},
        {"starts on a block's first frame", loud_frames(4) + silent_frames(3) + loud_frames(5),
         "00:00:00.005\n"},
        {"ends on a block's last frame", loud_frames(5) + silent_frames(3) + loud_frames(4),
         "00:00:00.006\n"},
        {"fills a block", loud_frames(4) + silent_frames(4) + loud_frames(4), "00:00:00.005\n"},
        {"closed by a block's first frame", loud_frames(1) + silent_frames(3) + loud_frames(8),
         "00:00:00.002\n"},
        {"starts on the chunk's first frame", silent_frames(4) + loud_frames(8), "00:00:00.001\n"},
    };
    for (const case_t &c : cases) {
        for (int position = 0; position <= 2; ++position) {
            const expected_scan want = reference_scan(c.data, 4000, 0, 3, position);
            scan_result r = run_scan(c.data, 4000, 0, 3, position, 4);
            EXPECT_EQ(r.chapters, want.chapters) << c.what << " position " << position;
            EXPECT_EQ(r.console, want.console) << c.what << " position " << position;
        }
        EXPECT_EQ(run_scan(c.data, 4000, 0, 3, 0, 4).chapters, c.chapters) << c.what;
    }
}

// Runs of random lengths around the group and block sizes. Frames of the
// quiet runs hold small samples, zero most often, so that the threshold
// decides; frames of the loud runs are loud in one channel or both.
std::string random_runs(std::mt19937 *random, size_t runs) {
    const uint32_t lengths[] = {1, 2, 3, 5, 31, 63, 64, 65, 127, 128, 129, 200};
    std::uniform_int_distribution<size_t> pick(0, sizeof lengths / sizeof lengths[0] - 1);
    std::uniform_int_distribution<int> small(-5, 5);
    auto quiet_sample = [&]() { return static_cast<int16_t>((*random)() % 4 == 0 ? small(*random) : 0); };
    std::string data;
    bool quiet = (*random)() % 2 == 0;
    for (size_t i = 0; i < runs; ++i, quiet = !quiet) {
        const uint32_t length = lengths[pick(*random)];
        for (uint32_t k = 0; k < length; ++k) {
            if (quiet) {
                const int16_t left = quiet_sample();
                data += frame(left, quiet_sample());
                continue;
            }
            switch ((*random)() % 3) {
            case 0: data += frame(static_cast<int16_t>(1000 + (*random)() % 20000), 0); break;
            case 1: data += frame(0, -32768); break;
            default: data += frame(-32768, 7); break;
            }
        }
    }
    return data;
}

TEST(BlockScan, SameAsOneFrameAtATime) {
    std::mt19937 random(20240611);
    const uint32_t block_sizes[] = {1, 2, 3, 4, 7, 63, 64, 65, 100, 129, 1000, scan_block_frames};
    for (int round = 0; round < 12; ++round) {
        const std::string data = random_runs(&random, 150);
        const int32_t threshold = round % 3 == 0 ? 0 : round % 3 == 1 ? 3 : 5;
        const int32_t min_ms = round % 4;
        const int32_t position = round % 3;
        const uint32_t avg = 4000 * (1 + round % 2);
        const expected_scan want = reference_scan(data, avg, threshold, min_silence_frames(avg, min_ms, 4),
                                                  position);
        ASSERT_FALSE(want.chapters.empty());
        for (uint32_t block : block_sizes) {
            scan_result r = run_scan(data, avg, threshold, min_ms, position, block);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.console, want.console) << "round " << round << " block " << block;
            EXPECT_EQ(r.chapters, want.chapters) << "round " << round << " block " << block;
            EXPECT_EQ(r.stop, static_cast<long>(data.size()));
        }
    }
}

TEST(BlockScan, AroundTheRealBlockSize) {
    // Silences ending on, starting on and spanning the boundaries of the
    // 16384-frame blocks.
    const uint32_t b = scan_block_frames;
    const std::string data = loud_frames(b - 10) + silent_frames(10) +  // ends on block 1's last
                             loud_frames(b) + silent_frames(20) +      // starts on block 3's first
                             loud_frames(b - 30) + silent_frames(b + 60) +  // spans blocks 4 to 5
                             loud_frames(1) + silent_frames(5) + loud_frames(200);
    for (int position = 0; position <= 2; ++position) {
        const expected_scan want = reference_scan(data, 4000, 0, 5, position);
        scan_result r = run_scan(data, 4000, 0, 5, position);
        EXPECT_EQ(r.chapters.size(), 4 * 13u);
        EXPECT_EQ(r.console, want.console) << position;
        EXPECT_EQ(r.chapters, want.chapters) << position;
    }
}

std::string repeated(const std::string &one_frame, uint32_t count) {
    std::string bytes;
    for (uint32_t k = 0; k < count; ++k) bytes += one_frame;
    return bytes;
}

TEST(BlockScan, ThresholdEdgesInEveryPath) {
    // The tested frame fills two whole groups of 64 (stepped over while a
    // silence is open), 5 frames inside a group (walked on its marks) and 3
    // of the block's last 34 frames (read one by one), between frames loud at
    // any threshold up to 32767 and silent above. One frame per ms,
    // min_frames 3.
    const char *three = "00:00:00.065\n00:00:00.203\n00:00:00.287\n";
    struct case_t {
        int16_t left, right;
        int32_t threshold;
        const char *chapters;
    };
    const case_t cases[] = {
        {0, 0, 0, three},
        {1, 0, 0, ""},
        {0, -1, 0, ""},
        {-32768, 0, 0, ""},
        {1, -1, 1, three},
        {2, 0, 1, ""},
        {0, -2, 1, ""},
        {-5, 5, 5, three},
        {6, 0, 5, ""},
        {0, -6, 5, ""},
        {32766, -32766, 32766, three},
        {32767, 0, 32766, ""},
        {0, -32767, 32766, ""},
        {32767, -32767, 32767, three},
        {-32768, 0, 32767, ""},
        {0, -32768, 32767, ""},
        // Every frame silent: one silence, never closed.
        {0, 0, 32768, ""},
        {32767, 1, 32768, ""},
        {0, 0, INT32_MAX, ""},
        // Every frame loud.
        {0, 0, -1, ""},
        {0, 0, INT32_MIN, ""},
    };
    const std::string edge = frame(-32768, -32768);
    for (const case_t &c : cases) {
        const std::string tested = frame(c.left, c.right);
        const std::string data = repeated(edge, 64) + repeated(tested, 128) +                 // frames 1-192
                                 repeated(edge, 10) + repeated(tested, 5) + repeated(edge, 49) +  // 193-256
                                 repeated(edge, 30) + repeated(tested, 3) + repeated(edge, 1);   // 257-290
        scan_result r = run_scan(data, 4000, c.threshold, 3, 0);
        EXPECT_EQ(r.chapters, c.chapters) << c.left << "," << c.right << " threshold " << c.threshold;
    }
}

TEST(BlockScan, ChangesAtTheGroupEdges) {
    // Groups of 64 frames from the block's start: frames 1-64, 65-128, ...
    // Every silent run yields a chapter (min_frames 0).
    struct case_t {
        const char *what;
        std::string data;
    };
    const case_t cases[] = {
        {"a loud frame first in a group, inside a silence",
         silent_frames(64) + loud_frames(1) + silent_frames(127) + loud_frames(5)},
        {"a loud frame last in a group, inside a silence",
         silent_frames(63) + loud_frames(1) + silent_frames(64) + loud_frames(5)},
        {"a silent frame first in a group", loud_frames(64) + silent_frames(1) + loud_frames(127)},
        {"a silent frame last in a group", loud_frames(63) + silent_frames(1) + loud_frames(128)},
        {"a silence of two whole groups", loud_frames(64) + silent_frames(128) + loud_frames(64)},
        {"a silence closed by a group's first frame",
         loud_frames(10) + silent_frames(118) + loud_frames(128)},
    };
    for (const case_t &c : cases) {
        for (int32_t threshold : {0, 3}) {
            const expected_scan want = reference_scan(c.data, 4000, threshold, 0, 1);
            ASSERT_FALSE(want.chapters.empty()) << c.what;
            for (uint32_t block : {64u, 100u, scan_block_frames}) {
                scan_result r = run_scan(c.data, 4000, threshold, 0, 1, block);
                EXPECT_EQ(r.console, want.console)
                    << c.what << " threshold " << threshold << " block " << block;
            }
        }
    }
}

// Runs of one frame repeated, its samples picked among the values at the
// edges of the threshold and the ends of the range.
std::string threshold_edge_runs(std::mt19937 *random, int32_t threshold, size_t runs) {
    auto clamped = [](int32_t value) {
        return static_cast<int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
    };
    const int16_t values[] = {clamped(threshold),      clamped(-threshold), clamped(threshold + 1),
                              clamped(-threshold - 1), clamped(threshold - 1), 0,
                              -32768,                  32767};
    const uint32_t lengths[] = {1, 2, 3, 63, 64, 65, 130};
    std::uniform_int_distribution<size_t> pick_value(0, sizeof values / sizeof values[0] - 1);
    std::uniform_int_distribution<size_t> pick_length(0, sizeof lengths / sizeof lengths[0] - 1);
    std::string data;
    for (size_t i = 0; i < runs; ++i) {
        const std::string one = frame(values[pick_value(*random)], values[pick_value(*random)]);
        data += repeated(one, lengths[pick_length(*random)]);
    }
    return data;
}

TEST(BlockScan, ThresholdEdgesSameAsOneFrameAtATime) {
    std::mt19937 random(20261222);
    int32_t position = 0;
    for (int32_t threshold : {0, 1, 2, 255, 256, 32766, 32767}) {
        const std::string data = threshold_edge_runs(&random, threshold, 300);
        const expected_scan want = reference_scan(data, 4000, threshold, 0, position);
        ASSERT_FALSE(want.chapters.empty()) << threshold;
        for (uint32_t block : {64u, 100u, scan_block_frames}) {
            scan_result r = run_scan(data, 4000, threshold, 0, position, block);
            EXPECT_EQ(r.console, want.console) << "threshold " << threshold << " block " << block;
            EXPECT_EQ(r.chapters, want.chapters) << "threshold " << threshold << " block " << block;
        }
        position = (position + 1) % 3;
    }
}

TEST(BlockScan, AnyOffsetOfTheChunkInTheFile) {
    // Each read is copied to the place in a cache line where the chunk's
    // bytes lie in the stream buffer, which follows the chunk's offset.
    const uint32_t b = scan_block_frames;
    const std::string data = loud_frames(b - 10) + silent_frames(20) + loud_frames(b) +
                             silent_frames(b + 5) + loud_frames(3);
    const expected_scan want = reference_scan(data, 4000, 0, 5, 1);
    ASSERT_EQ(want.chapters.size(), 2 * 13u);
    for (size_t lead_in : {0u, 1u, 2u, 31u, 32u, 63u, 64u, 4095u}) {
        scan_result r = run_scan_sized(data, static_cast<uint32_t>(data.size()), 4000, 0, 5, 1,
                                       scan_block_frames, lead_in);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.chapters, want.chapters) << lead_in;
        EXPECT_EQ(r.stop, static_cast<long>(data.size())) << lead_in;
    }
}

TEST(BlockScan, InputStandsRightAfterTheWholeFrames) {
    const std::string stored = loud_frames(40) + "tail";
    for (uint32_t block : {1u, 3u, 16u, scan_block_frames}) {
        for (uint32_t size : {160u, 161u, 162u, 163u, 157u}) {
            scan_result r = run_scan_sized(stored, size, 4000, 0, 0, 0, block);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.stop, static_cast<long>(size / 4 * 4)) << size << " block " << block;
        }
    }
}

TEST(BlockScan, ChunkCutShortByTheEndOfTheFile) {
    // Chapters closed before the cut come out, then the failure line; the
    // silence open at the cut and 1 to 3 trailing bytes yield nothing.
    const std::string whole = loud_frames(5) + silent_frames(6) + loud_frames(7) + silent_frames(30);
    const std::string want_chapter = "00:00:00.006\n";
    for (uint32_t block : {1u, 4u, 5u, 7u, 64u, scan_block_frames}) {
        for (size_t extra : {0u, 1u, 2u, 3u}) {
            const std::string stored = whole + std::string(extra, '\x7f');
            scan_result r = run_scan_sized(stored, 4000, 4000, 0, 3, 0, block);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.console, "00:00:00.006  0.006秒\nデータ読み取りに失敗\n")
                << "block " << block << " extra " << extra;
            EXPECT_EQ(r.chapters, want_chapter);
        }
    }
    // Cut right after the loud frame that closes the silence.
    scan_result r = run_scan_sized(whole.substr(0, 12 * 4), 4000, 4000, 0, 3, 0, 4);
    EXPECT_EQ(r.console, "00:00:00.006  0.006秒\nデータ読み取りに失敗\n");
    // Cut inside the first frame.
    r = run_scan_sized("\x01\x02", 4000, 4000, 0, 3, 0, 4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.console, read_failed);
}

TEST(BlockScan, ToTheEndOfTheInput) {
    // A chunk that reaches to the end of the input: every whole frame there
    // is scanned, 1 to 3 bytes of a cut frame are ignored, and there is no
    // failure. The chapters are those of a chunk of the whole frames.
    const uint32_t b = scan_block_frames;
    const std::string frames = loud_frames(b - 10) + silent_frames(20) + loud_frames(7) +
                               silent_frames(b) + loud_frames(1) + silent_frames(9);
    const expected_scan want = reference_scan(frames, 4000, 0, 5, 1);
    ASSERT_EQ(want.chapters.size(), 2 * 13u);
    for (uint32_t block : {1u, 4u, 7u, 64u, scan_block_frames}) {
        for (size_t extra : {0u, 1u, 2u, 3u}) {
            const std::string stored = frames + std::string(extra, '\x7f');
            scan_result r = run_scan_sized(stored, 0, 4000, 0, 5, 1, block, 4, to_end_of_input);
            EXPECT_TRUE(r.ok) << "block " << block << " extra " << extra;
            EXPECT_EQ(r.console, want.console) << "block " << block << " extra " << extra;
            EXPECT_EQ(r.chapters, want.chapters) << "block " << block << " extra " << extra;
        }
    }
    // The size is not looked at, and an empty rest is no failure.
    EXPECT_EQ(run_scan_sized(frames, 8, 4000, 0, 5, 1, b, 4, to_end_of_input).chapters,
              want.chapters);
    scan_result empty = run_scan_sized("", 0, 4000, 0, 5, 1, b, 4, to_end_of_input);
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.console, "");
    // A byte rate below 4000 is refused all the same.
    EXPECT_EQ(run_scan_sized(frames, 0, 3999, 0, 5, 1, b, 4, to_end_of_input).console,
              rate_too_low);
}

// --- other layouts ---

wave_format format_of(const test_layout &layout, uint32_t avg_bytes_per_sec) {
    return {layout.format_tag, layout.channels, avg_bytes_per_sec, layout.bits};
}

// Four frames per millisecond.
scan_result run_layout_scan(const std::string &data, const test_layout &layout, int32_t threshold,
                            int32_t min_silence_ms, int32_t position,
                            uint32_t block_frames = scan_block_frames) {
    return run_format_scan(data, static_cast<uint32_t>(data.size()),
                           format_of(layout, four_frames_per_ms(layout)), threshold, min_silence_ms,
                           position, block_frames, 4, to_chunk_size);
}

std::string describe(const test_layout &layout) {
    return std::string(layout.format_tag == 3 ? "float " : "int ") + std::to_string(layout.bits) +
           " x" + std::to_string(layout.channels);
}

const test_layout u8_mono{1, 1, 8}, u8_stereo{1, 2, 8}, s16_mono{1, 1, 16}, s16_51{1, 6, 16},
    s16_71{1, 8, 16}, s24_stereo{1, 2, 24}, s24_51{1, 6, 24}, s32_stereo{1, 2, 32},
    f32_stereo{3, 2, 32}, f32_three{3, 3, 32}, f64_mono{3, 1, 64}, f64_stereo{3, 2, 64};
const test_layout all_layouts[] = {u8_mono, u8_stereo, s16_mono, s16_51, s16_71, s24_stereo,
                                   s24_51, s32_stereo, f32_stereo, f32_three, f64_mono, f64_stereo};

TEST(LayoutScan, ThresholdEdgesPerWidth) {
    // The tested frame fills runs of 200 frames (whole groups stepped over)
    // and of 3, between closing frames that are loud at the threshold (NaN for
    // floats, the most negative integer otherwise). Silent: two chapters, at
    // frames 71 and 272.
    const double nan = std::nan("");
    const double inf = INFINITY;
    const double quantum = 1.0 / 32768;
    struct case_t {
        test_layout layout;
        int32_t threshold;
        double value;
        bool silent;
    };
    const case_t cases[] = {
        {u8_mono, 0, 0, true}, {u8_mono, 0, 1, false}, {u8_mono, 0, -1, false},
        {u8_stereo, 255, 1, false}, {u8_stereo, 256, 1, true}, {u8_stereo, 256, -1, true},
        {u8_stereo, 256, 2, false}, {u8_stereo, 32767, 127, true}, {u8_stereo, 32767, -127, true},
        {s16_mono, 0, 0, true}, {s16_mono, 0, -1, false}, {s16_51, 5, -5, true}, {s16_51, 5, 6, false},
        {s16_71, 32767, 32767, true},
        {s24_stereo, 0, 1, false}, {s24_stereo, 1, 256, true}, {s24_stereo, 1, -256, true},
        {s24_stereo, 1, 257, false}, {s24_51, 1, -257, false}, {s24_51, 32767, 8388352, true},
        {s24_51, 32767, 8388353, false}, {s24_51, 32767, 8388607, false},
        {s32_stereo, 1, 65536, true}, {s32_stereo, 1, -65536, true}, {s32_stereo, 1, 65537, false},
        {s32_stereo, 32767, 2147418112, true}, {s32_stereo, 32767, 2147418113, false},
        {f32_stereo, 0, 0.0, true}, {f32_stereo, 0, -0.0, true}, {f32_stereo, 0, 1e-45, false},
        {f32_stereo, 1, quantum, true}, {f32_stereo, 1, -quantum, true},
        {f32_three, 1, std::nextafter(float(quantum), 1.0f), false},
        {f32_three, 32768, -1.0, true}, {f32_three, 32768, std::nextafter(1.0f, 2.0f), false},
        {f32_three, INT32_MAX, 65535.99609375, true}, {f32_three, INT32_MAX, 65536.0, false},
        {f32_three, INT32_MAX, inf, false}, {f32_three, INT32_MAX, -inf, false},
        {f32_three, INT32_MAX, nan, false}, {f32_three, INT32_MAX, -nan, false},
        {f64_mono, 0, -0.0, true}, {f64_mono, 0, 5e-324, false}, {f64_mono, 1, -quantum, true},
        {f64_mono, 1, std::nextafter(quantum, 1.0), false},
        {f64_stereo, INT32_MAX, INT32_MAX / 32768.0, true},
        {f64_stereo, INT32_MAX, std::nextafter(INT32_MAX / 32768.0, 1e9), false},
        {f64_stereo, INT32_MAX, nan, false}, {f64_stereo, INT32_MAX, inf, false},
        // A negative threshold: every frame loud.
        {u8_mono, -1, 0, false}, {s24_stereo, -1, 0, false}, {f32_stereo, -1, 0.0, false},
        {f64_stereo, INT32_MIN, -0.0, false},
    };
    for (const case_t &c : cases) {
        const test_layout &l = c.layout;
        const std::string closer = layout_frame(l, l.format_tag == 3 ? nan : loudest_value(l));
        const std::string tested = layout_frame(l, c.value);
        std::string data;
        for (int k = 0; k < 70; ++k) data += closer;
        for (int k = 0; k < 200; ++k) data += tested;
        data += closer + tested + tested + tested + closer;
        const std::string what = describe(l) + " threshold " + std::to_string(c.threshold) +
                                 " value " + std::to_string(c.value);
        const expected_scan want = reference_scan_of(data, l, four_frames_per_ms(l), c.threshold, 0, 0);
        EXPECT_EQ(want.chapters, c.silent ? "00:00:00.017\n00:00:00.068\n" : "") << what;
        for (uint32_t block : {1u, 7u, scan_block_frames}) {
            const scan_result r = run_layout_scan(data, l, c.threshold, 0, 0, block);
            EXPECT_TRUE(r.ok) << what;
            EXPECT_EQ(r.chapters, want.chapters) << what << " block " << block;
        }
    }
}

// Runs of one frame repeated, of lengths around the group sizes, its samples
// picked among values at the edges of the threshold, zero, the ends of the
// range and, for floats, the values that are no numbers.
std::string layout_edge_runs(std::mt19937 *random, const test_layout &layout, int32_t threshold,
                             size_t runs) {
    std::vector<double> values = {0, loudest_value(layout), loud_value(layout)};
    if (layout.format_tag == 3) {
        const double edge = threshold / 32768.0;
        values.insert(values.end(), {-0.0, edge, -edge, std::nextafter(edge, 1e9),
                                     double(std::nextafter(float(edge), 1e9f)), std::nan(""),
                                     INFINITY, 1e-40});
    } else {
        const double top = -loudest_value(layout);
        const double scale = layout.bits == 8 ? 1.0 / 256 : std::ldexp(1.0, layout.bits - 16);
        const double edge = std::floor(threshold * scale);
        for (double v : {edge, -edge, edge + 1, -edge - 1, edge - 1, top - 1})
            values.push_back(std::max(-top, std::min(top - 1, v)));
    }
    const uint32_t lengths[] = {1, 2, 3, 7, 10, 11, 63, 64, 65, 130};
    std::uniform_int_distribution<size_t> pick_value(0, values.size() - 1);
    std::uniform_int_distribution<size_t> pick_length(0, sizeof lengths / sizeof lengths[0] - 1);
    std::uniform_int_distribution<int> pick_channel(0, layout.channels - 1);
    std::string data;
    for (size_t i = 0; i < runs; ++i) {
        // Mostly one value in every channel, else one channel differs.
        const double value = i % 2 == 0 ? 0 : values[pick_value(*random)];
        const int odd_channel = (*random)() % 3 == 0 ? pick_channel(*random) : -1;
        const std::string one = layout_frame(layout, value, odd_channel, values[pick_value(*random)]);
        for (uint32_t k = lengths[pick_length(*random)]; k > 0; --k) data += one;
    }
    return data;
}

TEST(LayoutScan, SameAsOneFrameAtATime) {
    std::mt19937 random(20261225);
    int round = 0;
    for (const test_layout &l : all_layouts) {
        for (int32_t threshold : {0, 1, 256, 32767, 32768}) {
            const std::string data = layout_edge_runs(&random, l, threshold, 160);
            const int32_t position = round % 3;
            const int32_t min_ms = round % 4;
            ++round;
            const uint32_t avg = four_frames_per_ms(l);
            const expected_scan want = reference_scan_of(
                data, l, avg, threshold, min_silence_frames(avg, min_ms, layout_frame_bytes(l)), position);
            // From 32768 on no integer sample is loud: one silence, never closed.
            if (threshold < 32768 || l.format_tag == 3) {
                ASSERT_FALSE(want.chapters.empty()) << describe(l) << " threshold " << threshold;
            }
            for (uint32_t block : {1u, 3u, 64u, 100u, scan_block_frames}) {
                const scan_result r = run_layout_scan(data, l, threshold, min_ms, position, block);
                const std::string what = describe(l) + " threshold " + std::to_string(threshold) +
                                         " block " + std::to_string(block);
                EXPECT_TRUE(r.ok) << what;
                EXPECT_EQ(r.console, want.console) << what;
                EXPECT_EQ(r.chapters, want.chapters) << what;
                EXPECT_EQ(r.stop, static_cast<long>(data.size())) << what;
            }
        }
    }
}

// Loud frames with one loud sample each, in the channels in turn, so that
// the last loud sample of a stretch may lie anywhere in its frame.
std::string loud_in_turn(const test_layout &layout, uint32_t count) {
    std::string data;
    for (uint32_t k = 0; k < count; ++k)
        data += layout_frame(layout, 0, static_cast<int>(k % layout.channels), loud_value(layout));
    return data;
}

TEST(LayoutScan, SilencesFromAndToEveryOffsetAroundThePieces) {
    // The scan takes about 4096 samples of whole frames at a time, and looks
    // for the first and the last loud sample in runs of 64 samples. A silence
    // starts at each frame of the two runs' length around the start of the
    // third piece and ends at each such frame around the start of the fifth,
    // the ends in the opposite order; then a silence of 3 frames. Minimums
    // of 0 (every silence, frame by frame), of 20 frames (pieces of that
    // many) and of just over a piece (only its first and last loud samples
    // matter); reads of the large size and of a piece and 5 frames.
    const test_layout s16_stereo{1, 2, 16};
    std::vector<test_layout> layouts(std::begin(all_layouts), std::end(all_layouts));
    layouts.push_back(s16_stereo);
    for (const test_layout &l : layouts) {
        const uint32_t piece = 4096 / l.channels;
        const uint32_t run = (64 + l.channels - 1) / l.channels;
        const uint32_t avg = four_frames_per_ms(l);
        for (uint32_t start = 0; start <= 2 * run; ++start) {
            const uint32_t end = 2 * run - start;
            std::string data = loud_in_turn(l, 2 * piece - run + start);
            data += layout_frames(l, 2 * piece + end - start, 0);
            data += loud_in_turn(l, piece) + layout_frames(l, 3, 0) + loud_in_turn(l, run);
            for (int32_t threshold : {0, 300}) {
                for (int32_t min_ms : {0, 5, static_cast<int32_t>(piece / 4 + 1)}) {
                    const int32_t position = static_cast<int32_t>(start % 3);
                    const expected_scan want = reference_scan_of(
                        data, l, avg, threshold, min_silence_frames(avg, min_ms, layout_frame_bytes(l)), position);
                    ASSERT_FALSE(want.chapters.empty()) << describe(l);
                    for (uint32_t block : {scan_block_frames, piece + 5}) {
                        const scan_result r = run_layout_scan(data, l, threshold, min_ms, position, block);
                        const std::string what = describe(l) + " start " + std::to_string(start) +
                                                 " threshold " + std::to_string(threshold) + " minimum " +
                                                 std::to_string(min_ms) + " block " + std::to_string(block);
                        EXPECT_EQ(r.console, want.console) << what;
                        EXPECT_EQ(r.chapters, want.chapters) << what;
                    }
                }
            }
        }
    }
}

TEST(LayoutScan, SilentFramesAmongFramesWithSilentSamples) {
    // Loud frames with every channel but one silent (whole pairs of silent
    // samples among them), and one silent frame, or two, at the edges of the
    // groups that are tested whole.
    const uint32_t silent_at[] = {0, 1, 31, 32, 63, 64, 65, 127, 128, 511, 512, 1023, 1024, 1025, 2047, 2048, 2300};
    for (const test_layout &l : all_layouts) {
        for (int32_t threshold : {0, 1, 300}) {
            for (uint32_t at : silent_at) {
                for (uint32_t length : {1u, 2u}) {
                    std::string data;
                    for (uint32_t k = 0; k < 2400; ++k)
                        data += k >= at && k < at + length
                                    ? layout_frame(l, 0)
                                    : layout_frame(l, 0, static_cast<int>(k % l.channels), loud_value(l));
                    const expected_scan want = reference_scan_of(data, l, four_frames_per_ms(l), threshold, 0, 1);
                    ASSERT_EQ(std::count(want.chapters.begin(), want.chapters.end(), '\n'), 1) << describe(l);
                    for (uint32_t block : {7u, scan_block_frames}) {
                        const scan_result r = run_layout_scan(data, l, threshold, 0, 1, block);
                        const std::string what = describe(l) + " threshold " + std::to_string(threshold) +
                                                 " at " + std::to_string(at) + " block " + std::to_string(block);
                        EXPECT_EQ(r.console, want.console) << what;
                        EXPECT_EQ(r.chapters, want.chapters) << what;
                    }
                }
            }
        }
    }
}

TEST(LayoutScan, FloatsOfEveryExponent) {
    // Every exponent with the smallest, a middle and the largest mantissa, of
    // both signs (zeros, subnormals, infinities and NaNs among them), each in
    // a frame of its own between NaN frames, against the rule in double.
    std::vector<float> values;
    for (uint32_t exponent = 0; exponent < 256; ++exponent)
        for (uint32_t mantissa : {0u, 1u, 0x400000u, 0x7FFFFFu})
            for (uint32_t sign : {0u, 0x80000000u}) {
                const uint32_t bits = sign | exponent << 23 | mantissa;
                float value;
                std::memcpy(&value, &bits, sizeof value);
                values.push_back(value);
            }
    const double nan = std::nan("");
    for (const test_layout &l : {test_layout{3, 1, 32}, f32_stereo, f32_three}) {
        std::string data;
        for (float value : values) data += layout_frame(l, nan) + layout_frame(l, value);
        data += layout_frame(l, nan);
        for (int32_t threshold : {0, 1, 2, 3, 255, 32767, 32768, 65537, INT32_MAX}) {
            const expected_scan want = reference_scan_of(data, l, four_frames_per_ms(l), threshold, 0, 2);
            for (uint32_t block : {5u, scan_block_frames}) {
                const scan_result r = run_layout_scan(data, l, threshold, 0, 2, block);
                const std::string what = describe(l) + " threshold " + std::to_string(threshold);
                EXPECT_EQ(r.console, want.console) << what;
                EXPECT_EQ(r.chapters, want.chapters) << what;
            }
        }
    }
}

TEST(LayoutScan, AFrameCutByTheEndOfARead) {
    // The frame that the first read (up to the stream buffer's size in the
    // file) cuts is the one loud frame in a silence, or the one silent frame
    // among loud ones, with its odd sample in the first or the last channel:
    // the faintest loud value, which a byte out of place turns silent.
    for (const test_layout &l : {s16_51, test_layout{1, 3, 16}, f32_three, test_layout{1, 2, 16}, s24_stereo}) {
        const uint32_t frame_bytes = layout_frame_bytes(l);
        const double faint = l.format_tag == 3 ? 1e-45 : 1;
        for (size_t lead_in : {1u, 5u, 44u}) {
            const uint32_t cut = static_cast<uint32_t>((read_block_size - lead_in) / frame_bytes);
            for (int channel : {0, l.channels - 1}) {
                for (bool loud_cut : {true, false}) {
                    std::string data;
                    const double rest = loud_cut ? 0 : loud_value(l);
                    data += layout_frames(l, cut, rest);
                    data += loud_cut ? layout_frame(l, 0, channel, faint) : layout_frame(l, 0);
                    data += layout_frames(l, 100, rest) + layout_frame(l, loud_value(l));
                    const uint32_t avg = four_frames_per_ms(l);
                    const expected_scan want = reference_scan_of(data, l, avg, 0, 0, 0);
                    ASSERT_FALSE(want.chapters.empty());
                    const scan_result r = run_format_scan(data, static_cast<uint32_t>(data.size()), format_of(l, avg),
                                                          0, 0, 0, scan_block_frames, lead_in, to_chunk_size);
                    const std::string what = describe(l) + " lead-in " + std::to_string(lead_in) + " channel " +
                                             std::to_string(channel) + (loud_cut ? " loud" : " silent");
                    EXPECT_EQ(r.console, want.console) << what;
                    EXPECT_EQ(r.chapters, want.chapters) << what;
                }
            }
        }
    }
}

TEST(LayoutScan, ReadsThatCutFrames) {
    // Over 1 MiB, read in the stream buffer's size from wherever the chunk
    // begins: frames of 12 and 6 bytes, and of 4 behind an odd lead-in, are
    // cut by the ends of the reads.
    std::mt19937 random(1225);
    const test_layout s16_stereo{1, 2, 16};
    for (const test_layout &l : {s16_51, test_layout{1, 3, 16}, f32_three, s16_stereo, u8_stereo}) {
        std::string data;
        while (data.size() < 1200000) data += layout_edge_runs(&random, l, 0, 200);
        const uint32_t avg = four_frames_per_ms(l);
        const expected_scan want = reference_scan_of(data, l, avg, 0, min_silence_frames(avg, 2, layout_frame_bytes(l)), 2);
        ASSERT_FALSE(want.chapters.empty());
        for (size_t lead_in : {0u, 1u, 5u, 44u, 4095u}) {
            const std::string what = describe(l) + " lead-in " + std::to_string(lead_in);
            scan_result r = run_format_scan(data, static_cast<uint32_t>(data.size()), format_of(l, avg), 0, 2, 2,
                                            scan_block_frames, lead_in, to_chunk_size);
            EXPECT_TRUE(r.ok) << what;
            EXPECT_EQ(r.console, want.console) << what;
            EXPECT_EQ(r.chapters, want.chapters) << what;
            EXPECT_EQ(r.stop, static_cast<long>(data.size())) << what;
            // To the end of the input, behind a cut frame.
            const std::string cut(layout_frame_bytes(l) - 1, 'c');
            r = run_format_scan(data + cut, 0, format_of(l, avg), 0, 2, 2, scan_block_frames, lead_in,
                                to_end_of_input);
            EXPECT_TRUE(r.ok) << what;
            EXPECT_EQ(r.console, want.console) << what;
        }
    }
}

TEST(LayoutScan, FramesLargerThanABlock) {
    // 40000 channels of 16 bits and the largest frame, 65535 channels of 64
    // bits (512 KiB): read one frame at a time.
    for (const test_layout &l : {test_layout{1, 40000, 16}, test_layout{3, 65535, 64}}) {
        const double loud = loud_value(l);
        const std::string data = layout_frame(l, loud) + layout_frames(l, 3, 0) + layout_frame(l, 0, 0, loud) +
                                 layout_frames(l, 2, 0) + layout_frame(l, 0, l.channels - 1, loud) +
                                 layout_frame(l, 0) + layout_frame(l, loud);
        const expected_scan want = reference_scan_of(data, l, four_frames_per_ms(l), 0, 0, 2);
        ASSERT_EQ(want.chapters, "00:00:00.001\n00:00:00.002\n00:00:00.002\n");
        const scan_result r = run_layout_scan(data, l, 0, 0, 2);
        EXPECT_TRUE(r.ok) << describe(l);
        EXPECT_EQ(r.console, want.console) << describe(l);
        EXPECT_EQ(r.stop, static_cast<long>(data.size())) << describe(l);
    }
}

TEST(LayoutScan, TimesAndMinimumFromTheFrameSize) {
    // The worked example at 48000 Hz in 5.1: 12-byte frames, 576000 bytes a
    // second; a silence of 14400 frames from frame 24001.
    const std::string example = layout_frames(s16_51, 24000, 100) + layout_frames(s16_51, 14400, 0) +
                                layout_frames(s16_51, 9599, -7) + layout_frames(s16_51, 9599, 0) +
                                layout_frames(s16_51, 1, 3);
    const char *clocks[] = {"00:00:00.500", "00:00:00.650", "00:00:00.800"};
    for (int position = 0; position <= 2; ++position) {
        const scan_result r = run_format_scan(example, static_cast<uint32_t>(example.size()),
                                              format_of(s16_51, 576000), 0, 200, position,
                                              scan_block_frames, 4, to_chunk_size);
        EXPECT_EQ(r.console, std::string(clocks[position]) + "  0.300秒\n") << position;
    }
    // 8-bit mono at 44100 Hz: frame 441001 is 10000.02 ms; 200 ms is 8820
    // frames, and 8819 are not enough.
    const std::string mono = layout_frames(u8_mono, 441000, 20) + layout_frames(u8_mono, 8820, 0) +
                             layout_frames(u8_mono, 1, -20) + layout_frames(u8_mono, 8819, 0) +
                             layout_frames(u8_mono, 1, 5);
    const scan_result r = run_format_scan(mono, static_cast<uint32_t>(mono.size()),
                                          format_of(u8_mono, 44100), 0, 200, 0, scan_block_frames, 4,
                                          to_chunk_size);
    EXPECT_EQ(r.console, "00:00:10.000  0.200秒\n");
    EXPECT_EQ(min_silence_frames(44100, 200, 1), 8820u);
    EXPECT_EQ(min_silence_frames(576000, 200, 12), 9600u);
    EXPECT_EQ(min_silence_frames(6000, 1, 3), 2u);
    EXPECT_EQ(min_silence_frames(4000, -1, 1), UINT32_MAX);
    EXPECT_EQ(min_silence_frames(4000, -1, 8), 0u);  // -0.5 truncates to 0
}

TEST(LayoutScan, InputStandsRightAfterTheWholeFrames) {
    const std::string stored = layout_frames(s16_51, 20, 100) + std::string(20, 't');
    for (uint32_t block : {1u, 3u, scan_block_frames}) {
        for (uint32_t size : {240u, 241u, 245u, 251u, 239u}) {
            const scan_result r = run_format_scan(stored, size, format_of(s16_51, 12000), 0, 0, 0,
                                                  block, 4, to_chunk_size);
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.stop, static_cast<long>(size / 12 * 12)) << size << " block " << block;
        }
    }
    // Cut inside a frame: the failure line, after the chapters before the cut.
    const std::string cut = layout_frames(f32_three, 1, 1.0) + layout_frames(f32_three, 2, 0) +
                            layout_frames(f32_three, 1, 1.0) + std::string(7, '\0');
    scan_result r = run_format_scan(cut, 1000, format_of(f32_three, 12000), 0, 0, 0,
                                    scan_block_frames, 4, to_chunk_size);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.console, "00:00:00.002  0.002秒\n" + read_failed);
    r = run_format_scan(cut, 0, format_of(f32_three, 12000), 0, 0, 0, scan_block_frames, 4,
                        to_end_of_input);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.console, "00:00:00.002  0.002秒\n");
}

}  // namespace
