// Unit tests of tolvane's arithmetic, header test, name handling, and the
// passes over a stream whose reading fails.
#include "adts_fixture.h"
#include "adts_header.h"
#include "channel_survey.h"
#include "extraction.h"
#include "frame_source.h"
#include "input_reader.h"
#include "job_setup.h"
#include "program_run.h"
#include "stream_time.h"
#include "tlv_para.h"
#include "tolvane_lines.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The default video rate: 30000/1001 frames per second, 30 frames in 1001 ms.
const video_rate ntsc = {30, 1001};

// Formats without normalising signs, so a negative time shows which fields clock_of made negative.
std::string clock_text(int32_t ms) {
    clock_fields c = clock_of(ms);
    char text[64];
    // The minus sign counts toward the field width: -1 seconds prints as "-1", not "-01", and -500
    // milliseconds as "-500".
    snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", c.hours, c.minutes, c.seconds, c.millis);
    return text;
}

// Division truncates toward zero, so every non-zero field of a negative time is negative.
// INT32_MIN is -2147483 s and -648 ms; those seconds are -35791 min and -23 s, those minutes -596
// h and -31 min, and -596 hours wrap at 60 to -56.
TEST(ClockText, FieldsWrapHoursAndKeepSigns) {
    const struct {
        int32_t ms;
        const char *text;
    } cases[] = {
        {0, "00:00:00.000"},          {3723456, "01:02:03.456"},
        {216000000, "00:00:00.000"},  // 60 hours wrap to 0
        {215999999, "59:59:59.999"},  {-500, "00:00:00.-500"},
        {-1500, "00:00:-1.-500"},     {INT32_MIN, "-56:-31:-23.-648"},
    };
    for (const auto &c : cases) EXPECT_EQ(clock_text(c.ms), c.text) << c.ms;
}

TEST(FramesToMs, ExactRateRoundedDown) {
    // 1000 * 1024 * 1000 / 48000 = 21333.3; the fraction is dropped, not rounded.
    EXPECT_EQ(frames_to_ms(1000, 3), 21333u);      // 48000 Hz
    EXPECT_EQ(frames_to_ms(168750, 3), 3600000u);  // one hour
    EXPECT_EQ(frames_to_ms(1000, 4), 23219u);      // 44100 Hz: 1024000000 / 44100 = 23219.9
    EXPECT_EQ(frames_to_ms(1, 3), 21u);
    // The rate table has twelve entries. The remaining values of the four-bit index fall back to
    // 48000, so a header carrying one still gives a non-zero divisor.
    for (unsigned index = 12; index <= 15; ++index) EXPECT_EQ(rate_hz(index), 48000) << index;
    const int32_t hz[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                            24000, 22050, 16000, 12000, 11025, 8000};
    for (unsigned index = 0; index < 12; ++index) EXPECT_EQ(rate_hz(index), hz[index]);
}

// The expected numbers follow p = delay * rate / 1000, q = p / 512 and skip = -((q - 1) / 2), each
// division truncated toward zero, which rounds to the nearest whole frame. For -100 ms at 48000
// Hz, p = -4800, q = -9 and skip = 5; five frames last 106 ms, so the carry is -100 + 106 = 6. The
// carry is negative when the skip was rounded down.
TEST(NegativeDelay, DropsWholeFramesAndKeepsResidual) {
    const struct {
        int32_t delay_ms, rate;
        int64_t skip;
        int32_t carry;
    } cases[] = {
        {-100, 48000, 5, 6},     // q = -9
        {-5, 48000, 0, -5},      // shorter than half a frame
        {-1000, 48000, 47, 2},   // q = -93
        {-11, 48000, 1, 10},     // q = -1
        {-120, 44100, 5, -4},    // p = -5292, q = -10; -120 + 5120000 / 44100 = -120 + 116
        {-1, 8000, 0, -1},
        {-1000, 44100, 43, -2},  // p -44100, q -86; -1000 + 44032000 / 44100 = -1000 + 998
        {-1000, 22050, 22, 21},  // p -22050, q -43; -1000 + 22528000 / 22050 = -1000 + 1021
        {-100, 11025, 1, -8},    // p -1102 (-1102.5 truncated), q -2; -100 + 1024000 / 11025
        {-100, 88200, 9, 4},     // p -8820, q -17; -100 + 9216000 / 88200 = -100 + 104
    };
    for (const auto &c : cases) {
        delay_skip s = absorb_negative_delay(c.delay_ms, c.rate);
        EXPECT_EQ(s.skip_frames, c.skip) << c.delay_ms << " at " << c.rate;
        EXPECT_EQ(s.carry, c.carry) << c.delay_ms << " at " << c.rate;
    }
}

// At a whole number of kHz the exact formulas give what n * 1024 / kHz and
// delay * kHz give, so no output at those rates changes.
TEST(ExactRates, WholeKilohertzKeepTheirNumbers) {
    // Indexes 1, 4, 7 and 10 are left out because their rates are no whole number of kHz; 12 and
    // 15 stand for the fallback to 48000.
    for (unsigned index : {0u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 15u}) {
        const int64_t khz = rate_hz(index) / 1000;
        // The expected values below are built from khz, so the test stops here if the division by
        // 1000 lost anything.
        ASSERT_EQ(khz * 1000, rate_hz(index));
        // Seven shares no factor with any of these kHz values, so n runs through every remainder
        // of the division.
        for (uint64_t n = 0; n < 5000; n += 7)
            EXPECT_EQ(frames_to_ms(n, index), n * 1024 / static_cast<uint64_t>(khz)) << n;
        // The product is 172800125952, past 32 bits; the ull suffix keeps the expected side in 64
        // bits as well.
        EXPECT_EQ(frames_to_ms(168750123, index), 168750123ull * 1024 / static_cast<uint64_t>(khz));
        for (int32_t delay = -3000; delay < 0; delay += 13) {
            const int64_t q = delay * khz / 512;
            // Taking one off before halving makes an odd q round to the larger skip: q = -1 gives
            // 1, q = -2 gives 1, q = -3 gives 2, and q = 0 gives 0.
            const int64_t skip = -((q - 1) / 2);
            delay_skip s = absorb_negative_delay(delay, rate_hz(index));
            EXPECT_EQ(s.skip_frames, skip) << delay << " at " << khz;
            EXPECT_EQ(s.carry, delay + skip * 1024 / khz) << delay << " at " << khz;
        }
        for (int64_t start = 0; start < 3000; start += 37) {
            // The end is 2 * start + 1, so each run holds start + 1 frames and is never empty, not
            // even the one from frame 0.
            run_numbers r = measure_run(start, static_cast<uint64_t>(start) * 2 + 1, rate_hz(index),
                                        120, 0, false, ntsc);
            // The delay of 120 ms is added after the frame count was converted and truncated; it
            // moves the start and leaves the length alone.
            EXPECT_EQ(r.start_ms, start * 1024 / khz + 120) << start;
            EXPECT_EQ(r.length_ms, static_cast<uint64_t>(start + 1) * 1024 / static_cast<uint64_t>(khz));
        }
    }
}

TEST(ExactRates, AnHourAt44100HzIsNotLate) {
    // 155039 frames of 1024 samples: 158759936 samples, 3599.998 s, where
    // 44 samples to the millisecond made 3608.180 s of them.
    EXPECT_EQ(frames_to_ms(155039, 4), 3599998u);
    // Each rate truncates its own exact quotient. The time at 44100 Hz is 3599998.55 ms, so the
    // double is 7199997.1; doubling the truncated 3599998 would give 7199996 and fail the 22050 Hz
    // line.
    EXPECT_EQ(frames_to_ms(155039, 1), 1799999u);   // 88200 Hz
    EXPECT_EQ(frames_to_ms(155039, 7), 7199997u);   // 22050 Hz
    EXPECT_EQ(frames_to_ms(155039, 10), 14399994u); // 11025 Hz
}

TEST(NegativeDelay, ClampedMinimumDoesNotOverflow) {
    // -2147483648 ms at 96 kHz: the 32-bit product would overflow.
    delay_skip s = absorb_negative_delay(INT32_MIN, 96000);
    // 2147483648 * 96 / 1024 is exactly 201326592, so the skipped frames last as long as the delay
    // and only a small residual is allowed.
    EXPECT_EQ(s.skip_frames, 201326592);
    EXPECT_GE(s.carry, -1);
    EXPECT_LE(s.carry, 10);
    s = absorb_negative_delay(INT32_MIN, 48000);
    EXPECT_EQ(s.skip_frames, 100663296);
}

// The expected end is video_start + length_ms * frames / ms - 1, the last frame being inclusive.
// With AAC output the remainder is carried: 2133 * 30 = 63990 leaves 927 modulo 1001, and (63990 +
// 927) / 1001 = 64 makes the end 63 instead of 62.
TEST(MeasureRun, WorkedExampleWithAndWithoutAacOutput) {
    // 48000 Hz: 100 frames of the target, 50 others, 200 of the target.
    run_numbers r1 = measure_run(0, 100, 48000, 0, 0, false, ntsc);
    EXPECT_EQ(r1.start_ms, 0);
    EXPECT_EQ(r1.length_ms, 2133u);
    EXPECT_EQ(r1.video_start, 0);
    EXPECT_EQ(r1.video_end, 62);
    EXPECT_EQ(r1.carry, 0);
    run_numbers r2 = measure_run(150, 350, 48000, 0, r1.carry, false, ntsc);
    EXPECT_EQ(r2.start_ms, 3200);
    EXPECT_EQ(r2.length_ms, 4266u);
    // The start is rounded to the nearest video frame, 3200 * 30 / 1001 = 95.9, while the length
    // is truncated: 127980 / 1001 = 127 and 96 + 127 - 1 = 222.
    EXPECT_EQ(r2.video_start, 96);
    EXPECT_EQ(r2.video_end, 222);

    run_numbers a1 = measure_run(0, 100, 48000, 0, 0, true, ntsc);
    EXPECT_EQ(a1.carry, 927);
    EXPECT_EQ(a1.video_end, 63);
    run_numbers a2 = measure_run(150, 350, 48000, 0, a1.carry, true, ntsc);
    // The carry of the first run enters the second: (127980 + 927) mod 1001 = 779, and (127980 +
    // 779) / 1001 = 128 frames from 96 on. Runs must therefore be measured in stream order.
    EXPECT_EQ(a2.carry, 779);
    EXPECT_EQ(a2.video_end, 223);
}

TEST(MeasureRun, ResidualOfNegativeDelayEntersEveryRun) {
    // After a -100 ms skip of 5 frames the residual is 6.
    run_numbers a1 = measure_run(0, 95, 48000, 0, 6, true, ntsc);
    EXPECT_EQ(a1.length_ms, 2026u);
    // 95 frames last 2026 ms; (2026 * 30 + 6) mod 1001 = 726, and (60780 + 726) / 1001 = 61 frames
    // end at 60.
    EXPECT_EQ(a1.carry, 726);
    EXPECT_EQ(a1.video_end, 60);
    run_numbers a2 = measure_run(145, 345, 48000, 0, a1.carry, true, ntsc);
    EXPECT_EQ(a2.start_ms, 3093);
    EXPECT_EQ(a2.video_start, 93);
    EXPECT_EQ(a2.carry, 578);
    EXPECT_EQ(a2.video_end, 220);

    // Without AAC output the residual is added to the product as it stands and no remainder is
    // built up, so both runs are given the same 6: (60780 + 6) / 1001 = 60 frames end at 59.
    EXPECT_EQ(measure_run(0, 95, 48000, 0, 6, false, ntsc).video_end, 59);
    EXPECT_EQ(measure_run(145, 345, 48000, 0, 6, false, ntsc).video_end, 219);
    // A negative residual without -a: a one-frame run ends before it starts.
    EXPECT_EQ(measure_run(0, 1, 48000, 0, -5, false, ntsc).video_end, -1);
}

TEST(MeasureRun, OneFrameRunsAndPositiveDelay) {
    // One frame lasts 21 ms, and 630 / 1001 is no whole video frame. An end one below the start is
    // how a run without a video frame shows.
    EXPECT_EQ(measure_run(0, 1, 48000, 0, 0, false, ntsc).video_end, -1);
    run_numbers a = measure_run(0, 1, 48000, 0, 0, true, ntsc);
    EXPECT_EQ(a.carry, 630);
    // The remainder 630 is added to the product it came from, and 1260 / 1001 gives one video
    // frame, number 0.
    EXPECT_EQ(a.video_end, 0);
    run_numbers b = measure_run(6, 7, 48000, 0, a.carry, true, ntsc);
    EXPECT_EQ(b.start_ms, 128);
    EXPECT_EQ(b.video_start, 4);
    EXPECT_EQ(b.carry, 259);
    // The carry is now (630 + 630) mod 1001 = 259, and 630 + 259 stays below 1001: no whole frame,
    // so the end is 4 - 1 = 3.
    EXPECT_EQ(b.video_end, 3);

    // 44100 Hz: 3072000 / 44100 = 69.7, so 69 + 120; 1024000000 / 44100 = 23219.9.
    run_numbers d = measure_run(3, 1003, 44100, 120, 0, false, ntsc);
    EXPECT_EQ(d.start_ms, 189);
    EXPECT_EQ(d.video_start, 6);
    EXPECT_EQ(d.length_ms, 23219u);
}

// The worked runs (0 for 2133 ms, 3200 ms for 4266 ms at 48000 Hz) at other
// video rates, as a/b frames per millisecond.
TEST(MeasureRun, VideoRatesAsFramesPerMillisecond) {
    const struct {
        video_rate video;
        int64_t start2, end1, end2;          // without -a
        int32_t carry1, carry2;              // with -a
        int64_t end1_a, end2_a;
    } cases[] = {
        // 2133 / 40 = 53.3; (6400 + 40) / 80 = 80.5; 4266 / 40 = 106.7.
        // -a: 2133 mod 40 = 13, 2146 / 40; 4279 mod 40 = 39, 4305 / 40.
        {{1, 40}, 80, 52, 185, 13, 39, 52, 186},
        // 51192 / 1001 = 51.1; 154601 / 2002 = 77.2; 102384 / 1001 = 102.3.
        // -a: 51192 mod 1001 = 141; 102525 mod 1001 = 423.
        {{24, 1001}, 77, 50, 178, 141, 423, 50, 178},
        // 127980 / 1001 = 127.9; 385001 / 2002 = 192.3; 255960 / 1001 = 255.7.
        // -a: 853, 256833 / 1001; 256813 mod 1001 = 557, 256517 / 1001.
        {{60, 1001}, 192, 126, 446, 853, 557, 127, 447},
        // One frame in a second, 1 in 1000 ms: 2 s and 4 s; starts at 3.2 s.
        {{1, 1000}, 3, 1, 6, 133, 399, 1, 6},
        // 1000000 frames a second: 1000 frames a millisecond, no remainder.
        {{1000, 1}, 3200000, 2132999, 7465999, 0, 0, 2132999, 7465999},
    };
    for (const auto &c : cases) {
        const std::string rate = std::to_string(c.video.frames) + "/" + std::to_string(c.video.ms);
        EXPECT_EQ(measure_run(0, 100, 48000, 0, 0, false, c.video).video_start, 0) << rate;
        EXPECT_EQ(measure_run(0, 100, 48000, 0, 0, false, c.video).video_end, c.end1) << rate;
        // A carry of 0 suits both runs here, since without AAC output the first run leaves no
        // remainder to the second.
        const run_numbers r2 = measure_run(150, 350, 48000, 0, 0, false, c.video);
        EXPECT_EQ(r2.video_start, c.start2) << rate;
        EXPECT_EQ(r2.video_end, c.end2) << rate;
        const run_numbers a1 = measure_run(0, 100, 48000, 0, 0, true, c.video);
        EXPECT_EQ(a1.carry, c.carry1) << rate;
        EXPECT_EQ(a1.video_end, c.end1_a) << rate;
        // Takes the carry measured for the first run, not the table's, so a wrong carry there
        // shows up in this run too.
        const run_numbers a2 = measure_run(150, 350, 48000, 0, a1.carry, true, c.video);
        EXPECT_EQ(a2.carry, c.carry2) << rate;
        EXPECT_EQ(a2.video_end, c.end2_a) << rate;
    }
}

// The runs are empty and the time comes in through the delay alone, so only the rounding of the
// start is tested: (2 * 20 + 40) / 80 = 1, but (2 * 19 + 40) / 80 = 0.
TEST(MeasureRun, HalvesRoundUp) {
    // 1/40: 20 ms is half a frame, 60 ms one and a half.
    EXPECT_EQ(measure_run(0, 0, 48000, 20, 0, false, {1, 40}).video_start, 1);
    EXPECT_EQ(measure_run(0, 0, 48000, 19, 0, false, {1, 40}).video_start, 0);
    EXPECT_EQ(measure_run(0, 0, 48000, 60, 0, false, {1, 40}).video_start, 2);
}

TEST(MeasureRun, ProductsPast64Bits) {
    // 10^13 frames at 8000 Hz are 1.28e15 ms; at 999999 frames in 1000 ms
    // that is 1.28e15 * 999999 = 1.28e21 before the division, past 2^64.
    // 1.28e15 * 999999 / 1000 = 1279998720000000000 exactly.
    const video_rate odd = {999999, 1000};
    run_numbers r = measure_run(0, 10000000000000, 8000, 0, 0, false, odd);
    EXPECT_EQ(r.length_ms, 1280000000000000u);
    EXPECT_EQ(r.video_end, 1279998719999999999);
    r = measure_run(10000000000000, 20000000000000, 8000, 0, 7, true, odd);
    EXPECT_EQ(r.video_start, 1279998720000000000);
    // The product is a multiple of 1000, so the incoming 7 is the whole remainder and passes
    // through unchanged.
    EXPECT_EQ(r.carry, 7);
    EXPECT_EQ(r.video_end, 2559997439999999999);
    // One frame in 10^9 ms: the remainder may grow to 999999999, and
    // (1.28e15 + 999999999) / 10^9 = 1280000.99.
    r = measure_run(0, 10000000000000, 8000, 0, 999999999, true, {1, 1000000000});
    EXPECT_EQ(r.carry, 999999999);
    EXPECT_EQ(r.video_end, 1279999);
}

// N/D frames a second become N / (1000 * D) frames a millisecond, reduced: 25 gives 25/1000 =
// 1/40, and 30000/1001 gives 30/1001. A value of 1000000 is still accepted and 1000001 is refused;
// signs, decimal points, empty parts and full-width digits are refused too.
TEST(VideoRate, NOrNOverDInLowestTerms) {
    const struct {
        const wchar_t *text;
        int64_t frames, ms;  // frames 0: refused
    } cases[] = {
        {L"30000/1001", 30, 1001}, {L"25", 1, 40},        {L"25/1", 1, 40},
        {L"50/2", 1, 40},          {L"025", 1, 40},       {L"24000/1001", 24, 1001},
        {L"60000/1001", 60, 1001}, {L"1000000", 1000, 1}, {L"1/1000000", 1, 1000000000},
        {L"999999", 999999, 1000}, {L"0", 0, 1},          {L"", 0, 1},
        {L"1000001", 0, 1},        {L"1/0", 0, 1},        {L"1/", 0, 1},
        {L"/1", 0, 1},             {L"1//1", 0, 1},       {L"1/2/3", 0, 1},
        {L"+1", 0, 1},             {L"1.5", 0, 1},        {L"\uFF12\uFF15", 0, 1},
    };
    for (const auto &c : cases) {
        const video_rate r = video_rate_of(c.text);
        EXPECT_EQ(r.frames, c.frames) << static_cast<const void *>(c.text);
        // A refusal is told by frames being 0, so ms is compared only for accepted rates.
        if (c.frames != 0) {
            EXPECT_EQ(r.ms, c.ms);
        }
    }
}

// What the walk makes of a header: fewer than its seven bytes end the stream.
enum header_result { header_ok, header_end, header_broken };

// Returns the decoded fields as text and the verdict through got. The size is tested before
// decoding because decode_adts_header receives a bare pointer and cannot know how many bytes lie
// behind it.
std::string header_case(const std::string &bytes, header_result *got) {
    // Zeroed so that the text below is built from defined values even when nothing was decoded.
    adts_header header{};
    if (bytes.size() < adts_header_size)
        *got = header_end;
    else
        *got = decode_adts_header(reinterpret_cast<const unsigned char *>(bytes.data()), &header) ? header_ok
                                                                                                  : header_broken;
    char text[64];
    snprintf(text, sizeof text, "%u/%u/%u", header.sampling_frequency_index,
             header.channel_configuration, header.aac_frame_length);
    return text;
}

// Builds a header with its first and last byte fixed; the callers vary the sync bits, rate index,
// channels and length in between.
std::string header_bytes(unsigned char b1, unsigned char b2, unsigned char b3,
                         unsigned char b4, unsigned char b5) {
    const unsigned char h[7] = {0xFF, b1, b2, b3, b4, b5, 0xFC};
    // The length is passed explicitly because header bytes may be zero, which would end a C string
    // early.
    return std::string(reinterpret_cast<const char *>(h), 7);
}

// The length has 13 bits: two at the end of b3, eight in b4, three at the top of b5. So 0x43,
// 0xFF, 0xE0 give 6144 + 2040 + 7 = 8191. The channel value straddles b2 and b3: 0x4D, 0x80 gives
// binary 110, 6. Second bytes F0, F1 and F9 differ only below the twelve sync bits and pass; the
// broken cases each damage the sync itself.
TEST(AdtsHeader, SyncwordAndLengthTests) {
    const struct {
        std::string bytes;
        header_result result;
        const char *fields;  // sfi/channel/length when decoded
    } cases[] = {
        {"", header_end, ""},
        {std::string("\xFF\xF1\x4C\x80\x03\xFF", 6), header_end, ""},  // six bytes
        {header_bytes(0xF1, 0x4C, 0x80, 0x03, 0x1F), header_ok, "3/2/24"},
        {header_bytes(0xF9, 0x4D, 0x80, 0x03, 0x1F), header_ok, "3/6/24"},
        {header_bytes(0xF0, 0x7C, 0x43, 0xFF, 0xE0), header_ok, "15/1/8191"},
        {header_bytes(0xF1, 0x4D, 0xC0, 0x00, 0xE0), header_ok, "3/7/7"},
        {header_bytes(0xE1, 0x4C, 0x80, 0x03, 0x1F), header_broken, ""},
        {header_bytes(0x0F, 0x4C, 0x80, 0x03, 0x1F), header_broken, ""},
        {std::string("\xFE\xF1\x4C\x80\x03\x1F\xFC", 7), header_broken, ""},
    };
    for (const auto &c : cases) {
        header_result got;
        std::string fields = header_case(c.bytes, &got);
        EXPECT_EQ(got, c.result) << fields;
        if (c.result == header_ok) {
            EXPECT_EQ(fields, c.fields);
        }
    }
}

// A frame's length includes its seven header bytes, so a smaller one contradicts itself, and a
// length of 0 would not move a walk that steps by it. Length 5 is written as 0x00 and 0xA0.
TEST(AdtsHeader, LengthBelowSevenIsBroken) {
    for (unsigned length = 0; length < 7; ++length) {
        header_result got;
        header_case(header_bytes(0xF1, 0x4C, 0x80, static_cast<unsigned char>(length >> 3),
                                 static_cast<unsigned char>((length & 7) << 5)),
                    &got);
        EXPECT_EQ(got, header_broken) << length;
    }
}

// Decoding and encoding of names is tested under UTF-8. The locale belongs to the whole process,
// so it is set back to "C", the one a program starts in, for the tests that follow.
class Utf8Locale : public ::testing::Test {
protected:
    void SetUp() override { setlocale(LC_ALL, "C.UTF-8"); }
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

// trim_name serves both ways: it goes in as the base chosen by option, empty for none, and comes
// out as the finished name. The copies check no length, so callers must pass strings shorter than
// the fields.
std::wstring output_names(const std::wstring &in, const std::wstring &out) {
    tlv_para para;
    tlv_para_init(&para);
    wcscpy(para.in_name, in.c_str());
    wcscpy(para.trim_name, out.c_str());
    derive_output_names(&para);
    return std::wstring(para.trim_name) + L"|" + para.aac_name;
}

// The input is cut at its last dot, wherever that stands: "dir.old/rec" becomes "dir" and "../rec"
// becomes ".". A dot at the very start is not cut, as nothing would remain. A base given by option
// keeps its dots.
TEST(OutputNames, BaseFromInputOrOption) {
    const struct {
        const wchar_t *in, *out, *names;
    } cases[] = {
        {L"rec.aac", L"", L"rec_trim.txt|rec_trim.aac"},
        {L"a.b.c", L"", L"a.b_trim.txt|a.b_trim.aac"},
        {L"rec", L"", L"rec_trim.txt|rec_trim.aac"},
        {L"dir.old/rec", L"", L"dir_trim.txt|dir_trim.aac"},
        {L".aac", L"", L".aac_trim.txt|.aac_trim.aac"},
        {L"../rec", L"", L"._trim.txt|._trim.aac"},
        {L"rec.aac", L"out", L"out_trim.txt|out_trim.aac"},
        {L"rec.aac", L"out.txt", L"out.txt_trim.txt|out.txt_trim.aac"},
    };
    for (const auto &c : cases) EXPECT_EQ(output_names(c.in, c.out), c.names) << c.in;
}

// Both suffixes have nine characters, and 1014 + 9 = 1023 leaves room for the terminator in a
// field of 1024.
TEST(OutputNames, LongNamesAreCutAt1014) {
    std::wstring long_name(1500, L'x');
    tlv_para para;
    tlv_para_init(&para);
    wcsncpy(para.in_name, long_name.c_str(), text_field_size - 1);
    // wcsncpy writes no terminator when the source fills the count, as these 1500 characters do.
    para.in_name[text_field_size - 1] = L'\0';
    derive_output_names(&para);
    EXPECT_EQ(wcslen(para.trim_name), 1023u);
    EXPECT_EQ(std::wstring(para.trim_name), std::wstring(1014, L'x') + L"_trim.txt");

    // The dot at index 1013 lies within the limit and shortens the base to 1013; one position
    // later, the limit and the dot give the same 1014.
    std::wstring dot_at_1013 = std::wstring(1013, L'x') + L".aac";
    EXPECT_EQ(output_names(dot_at_1013, L""), std::wstring(1013, L'x') + L"_trim.txt|" +
                                                   std::wstring(1013, L'x') + L"_trim.aac");
    std::wstring dot_at_1014 = std::wstring(1014, L'x') + L".aac";
    EXPECT_EQ(output_names(dot_at_1014, L""), std::wstring(1014, L'x') + L"_trim.txt|" +
                                                   std::wstring(1014, L'x') + L"_trim.aac");
    std::wstring long_base = std::wstring(1020, L'o');
    EXPECT_EQ(output_names(L"rec.aac", long_base), std::wstring(1014, L'o') + L"_trim.txt|" +
                                                       std::wstring(1014, L'o') + L"_trim.aac");
}

// A byte that cannot be decoded is kept as 0xDC00 plus its value and turned back when encoding, so
// any file name can still be opened. The last name holds the three bytes that would spell U+DC80;
// taken as one character they would come back as the single byte 80, so they must be escaped one
// by one.
TEST_F(Utf8Locale, UndecodableBytesSurviveTheRoundTrip) {
    const char *names[] = {"plain.aac", "\xe9\x8c\xb2\xe7\x94\xbb.aac", "rec\xff\xfe.aac",
                           "\x80", "half\xe9\x8c", "\xed\xb2\x80surrogate"};
    for (const char *name : names) {
        wchar_t field[text_field_size];
        decode_argument(name, field);
        // Sixteen bytes for each wide character, well above the four that UTF-8 needs at most, so
        // the buffer cannot be what cuts a name.
        char back[text_field_size * 16];
        encode_text(field, back, sizeof back);
        EXPECT_STREQ(back, name);
    }
    wchar_t field[text_field_size];
    decode_argument("\xe9\x8c\xb2\xff", field);
    // The bytes E9 8C B2 carry the bits 1001 001100 110010, which is 0x9332.
    EXPECT_EQ(field[0], 0x9332);
    EXPECT_EQ(field[1], 0xDCFF);
    EXPECT_EQ(field[2], 0);
}

TEST_F(Utf8Locale, ArgumentsAreCutAt1023Characters) {
    wchar_t field[text_field_size];
    std::string arg(1500, 'a');
    decode_argument(arg.c_str(), field);
    EXPECT_EQ(wcslen(field), 1023u);
    std::string wide_chars;
    // Three bytes each, 3300 in all: the limit counts decoded characters, not the bytes of the
    // argument.
    for (int i = 0; i < 1100; ++i) wide_chars += "\xe9\x8c\xb2";
    decode_argument(wide_chars.c_str(), field);
    EXPECT_EQ(wcslen(field), 1023u);
}

// ---- a read error inside a pass ---------------------------------------------

// The passes over a stream that fails behind `bytes`, as a disk with a bad
// sector does: a read failure that is not the end of the input, in either mode.
class ReadError : public Utf8Locale {
protected:
    std::string dir;
    // This override replaces the base's SetUp, so the locale has to be set by calling it; TearDown
    // undoes the two steps in reverse order.
    void SetUp() override {
        Utf8Locale::SetUp();
        dir = make_scratch_dir();
    }
    void TearDown() override {
        remove_tree(dir);
        Utf8Locale::TearDown();
    }

    struct pass_result {
        int result;
        std::string console;
    };

    // The survey, or with a target the extraction alone (writing t_trim.txt).
    pass_result run_pass(const std::string &bytes, bool resync, int32_t target) {
        tlv_para para;
        tlv_para_init(&para);
        para.resync = resync ? 1 : 0;
        para.channel = target;
        // derive_output_names is not called here, so the trim text goes to exactly this name.
        decode_argument((dir + "/t_trim.txt").c_str(), para.trim_name);
        input_reader in;
        start_memory_reader(&in, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), read_failed);
        frame_source source;
        start_adts_source(&source, &in, para.resync != 0, para.delay_ms);
        pass_result r;
        testing::internal::CaptureStdout();
        if (target == -1) {
            survey_result found;
            r.result = survey_channels(&source, &found) ? 1 : 0;
        } else {
            r.result = extract_channel(&source, &para, nullptr, nullptr);
        }
        // Pushes what stdio still buffers into the capture before it is ended.
        std::fflush(stdout);
        r.console = testing::internal::GetCapturedStdout();
        return r;
    }
};

TEST_F(ReadError, TheSurveyFailsWithItsReadLine) {
    // The frames before the error are counted and their changes shown; the
    // error is no end of the input, so no result line follows.
    const std::string stream = adts_frames(5, 2) + adts_frames(3, 6);
    for (bool resync : {false, true}) {
        pass_result r = run_pass(stream, resync, -1);
        EXPECT_EQ(r.result, 0) << resync;
        // Five frames of 1024 samples at 48000 Hz last 106.7 ms, so the change to 6 channels is
        // shown at 106.
        EXPECT_EQ(r.console, "00:00:00.000 2ch\n00:00:00.106 6ch\n" + survey_short) << resync;
    }
    // At the first byte, and inside a frame.
    for (const std::string &bytes : {std::string(), adts_frames(2, 2) + adts_frame(2).substr(0, 10)}) {
        pass_result r = run_pass(bytes, true, -1);
        EXPECT_EQ(r.result, 0);
        // Only the end is compared, as the lines before it differ between the two inputs.
        EXPECT_EQ(r.console.substr(r.console.size() - survey_short.size()), survey_short);
    }
}

// Three 6ch frames put the start at 64 ms, video frame 2 (1.9 rounded). Five frames last 106 ms,
// three whole video frames, hence trim(2,4); without the last one 85 ms hold two, hence trim(2,3).
TEST_F(ReadError, TheExtractionClosesItsRunAndFails) {
    // The run open at the error is closed first. With -r the last frame
    // before the error is not taken: whether a valid header follows it was
    // never read.
    const std::string stream = adts_frames(3, 6) + adts_frames(5, 2);
    const struct {
        bool resync;
        const char *run_line, *trim;
    } cases[] = {
        {false, "00:00:00.064 - 00:00:00.170\n", "trim(2,4)"},
        {true, "00:00:00.064 - 00:00:00.149\n", "trim(2,3)"},
    };
    for (const auto &c : cases) {
        pass_result r = run_pass(stream, c.resync, 2);
        EXPECT_EQ(r.result, 0) << c.resync;
        EXPECT_EQ(r.console, "2chを抽出します。\n" + std::string(c.run_line) + extract_short) << c.resync;
        // The trim text is expected even though the pass fails. Both cases write the same file, so
        // it is read before the next run replaces it.
        EXPECT_EQ(read_file(dir + "/t_trim.txt"), c.trim) << c.resync;
    }
}

}  // namespace
