// The silence scan of one data chunk, its chapter lines and chapters.
//
// Frames are read in blocks. A block of 16-bit stereo is scanned in groups of
// 64 frames: a group that cannot change the state (all loud while no silence
// is open, all silent while one is) is found with loops the compiler
// vectorises and is stepped over whole; a group with a change is walked on
// the marks of its frames. A block of any other layout is scanned the same
// way in groups of about 128 samples of whole frames, tried 16 groups at a
// time first: while no silence is open, by whether a pair of samples is
// silent (no frame of two or more channels is silent without one), while
// one is, by whether a sample is loud; a group with a change is walked a
// frame at a time. The results are those of reading one frame at a time.
#include "chapter_para.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t stereo_frame_bytes = 4;
constexpr uint32_t group_frames = 64;
constexpr uint32_t group_bytes = group_frames * stereo_frame_bytes;
constexpr uint32_t cache_line = 64;
// The largest frame has 65535 channels of 8 bytes.
constexpr uint32_t largest_frame_bytes = 65535u * 8;

// How the group loops tell a loud sample: x is loud, |x| > threshold, exactly
// when x + bias, wrapped to a signed 16-bit number, is above limit. For a
// threshold t from 0 to 32767 the bias is t + 32768 and the limit 2t - 32768:
// the silent values -t..t land on -32768..2t-32768, the values above t just
// above them, and the values below -t (-32768 included, as |-32768| is 32768)
// wrap round to t..32767. A threshold of 32768 or more makes no sample loud.
// A negative threshold makes every sample loud, which no limit can say; the
// scan never asks then. With threshold 0 a frame is silent exactly when its
// four bytes are 0, which the loops test on the frames themselves.
struct frame_test {
    bool zero_threshold;
    uint16_t bias;
    int16_t limit;
};

frame_test frame_test_for(int32_t threshold) {
    if (threshold > 32767) return {false, 0, 32767};
    if (threshold < 0) return {false, 0, 0};  // never used
    return {threshold == 0, static_cast<uint16_t>(threshold + 32768),
            static_cast<int16_t>(2 * threshold - 32768)};
}

// How the other layouts tell a loud sample: exactly when its lane value is
// above limit, as a signed number of the lane's width. For integers the lane
// value is the sample plus bias, wrapped to the width (24-bit samples in
// 32-bit lanes), as frame_test has it for 16 bits: with m the largest
// magnitude that is silent, bias m + 2^(w-1) and limit 2m - 2^(w-1); an
// 8-bit sample is stored with 128 as zero, which makes its bias m. For
// floats the lane value is the bits without the sign, which order the
// magnitudes as integers, infinity above every number and NaN above that;
// limit is the largest magnitude that is silent.
enum sample_kind { stereo_16, unsigned_8, signed_16, signed_24, signed_32, float_32, float_64 };

struct sample_test {
    uint64_t bias;
    int64_t limit;
};

// m is silent_magnitude; from `largest` (the magnitude of the most negative
// sample) on, no sample is loud.
sample_test integer_test(int64_t silent_magnitude, int64_t largest, int lane_bits, bool offset_binary) {
    const int64_t half = int64_t{1} << (lane_bits - 1);
    if (silent_magnitude >= largest) return {0, half - 1};
    const int64_t bias = offset_binary ? silent_magnitude : silent_magnitude + half;
    return {static_cast<uint64_t>(bias), 2 * silent_magnitude - half};
}

// Silent when |x| * 32768 <= threshold in double: for a float x, when |x| is
// at most the largest float not above threshold / 32768 (which is exact).
sample_test float_32_test(int32_t threshold) {
    const double largest = threshold / 32768.0;
    float magnitude = static_cast<float>(largest);
    if (static_cast<double>(magnitude) > largest) magnitude = std::nextafter(magnitude, 0.0f);
    uint32_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    return {0, int64_t{bits}};
}

sample_test float_64_test(int32_t threshold) {
    const double largest = threshold / 32768.0;
    int64_t bits;
    std::memcpy(&bits, &largest, sizeof bits);
    return {0, bits};
}

// A negative threshold makes every sample loud; the scan never asks then.
sample_test sample_test_for(sample_kind kind, int32_t threshold) {
    const int64_t t = threshold < 0 ? 0 : threshold;
    switch (kind) {
    case unsigned_8: return integer_test(t / 256, 128, 8, true);  // |s - 128| * 256 <= t
    case signed_16: return integer_test(t, 32768, 16, false);
    case signed_24: return integer_test(t * 256, int64_t{1} << 23, 32, false);
    case signed_32: return integer_test(t * 65536, int64_t{1} << 31, 32, false);
    case float_32: return float_32_test(threshold);
    case float_64: return float_64_test(threshold);
    default: return {0, 0};  // 16-bit stereo has frame_test
    }
}

sample_kind sample_kind_of(const wave_format *format) {
    const uint16_t bits = format->bits_per_sample;
    if (format->format_tag == float_format_tag) return bits == 64 ? float_64 : float_32;
    if (bits == 16 && format->channels == 2) return stereo_16;
    switch (bits) {
    case 8: return unsigned_8;
    case 16: return signed_16;
    case 24: return signed_24;
    default: return signed_32;
    }
}

struct silence_scan {
    // fixed for the chunk
    int32_t threshold;
    sample_kind kind;
    uint32_t channels;
    uint32_t frame_bytes;
    frame_test test;         // the same threshold for the 16-bit stereo loops
    sample_test samples_test;  // and for the other layouts
    uint64_t min_frames;
    uint32_t avg_bytes_per_sec;
    int32_t position;
    chapter_writer *chapter;
    // state; 64 bits, as a chunk past 4 GiB holds 2^30 frames or more
    uint64_t frame_index;    // number of the frame at hand, counted from 1
    uint64_t silence_start;  // first frame of the open silence; 0: none open
};

// Silent when both samples, as absolute values (-32768 gives 32768), are at
// most the threshold. The samples are assembled from their bytes, so this
// holds on any host; the group loops must agree with it.
uint32_t frame_is_silent(const unsigned char *frame, int32_t threshold) {
    const int32_t left = static_cast<int16_t>(static_cast<uint16_t>(frame[0] | frame[1] << 8));
    const int32_t right = static_cast<int16_t>(static_cast<uint16_t>(frame[2] | frame[3] << 8));
    const int32_t left_abs = left < 0 ? -left : left;
    const int32_t right_abs = right < 0 ? -right : right;
    return static_cast<uint32_t>(left_abs <= threshold) & static_cast<uint32_t>(right_abs <= threshold);
}

// Whether a 16-bit number copied from memory reads its low byte first, as the
// samples are stored. Known to the compiler, so the test costs nothing.
bool host_reads_little_endian() {
    const unsigned char bytes[2] = {1, 0};
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value == 1;
}

// Sample k of the group (left and right in turn), copied as a 16-bit number:
// a plain load the compiler vectorises, where assembling the sample from its
// bytes would stop that. Swapped back on a host that reads the high byte first.
uint16_t sample_at(const unsigned char *group, uint32_t k) {
    uint16_t sample;
    std::memcpy(&sample, group + 2 * k, sizeof sample);
    if (host_reads_little_endian()) return sample;
    return static_cast<uint16_t>(sample << 8 | sample >> 8);
}

// 0xFFFF for a loud sample, 0 for a silent one: an add and a signed compare
// in 16-bit lanes, which vectorise without any shuffling of lanes.
uint16_t loud_mark(uint16_t sample, const frame_test *test) {
    return static_cast<int16_t>(sample + test->bias) > test->limit ? 0xFFFF : 0;
}

// One 32-bit mark per frame of the group, 0 exactly when the frame is silent:
// the word that the marks of its two samples make (whatever the order of the
// halves).
void mark_frames(const unsigned char *group, const frame_test *test, uint32_t *marks) {
    uint16_t sample_marks[group_frames * 2];
    for (uint32_t k = 0; k < group_frames * 2; ++k)
        sample_marks[k] = loud_mark(sample_at(group, k), test);
    std::memcpy(marks, sample_marks, group_bytes);
}

// Frame k of the group as a 32-bit word, 0 exactly when its four bytes are,
// in any byte order.
uint32_t frame_word(const unsigned char *group, uint32_t k) {
    uint32_t word;
    std::memcpy(&word, group + k * stereo_frame_bytes, sizeof word);
    return word;
}

// All ones for 0, else 0. Or-ing such masks (not 0 or 1 flags, which GCC
// turns into a chain of selects) keeps the loops below short.
uint32_t zero_mask(uint32_t word) { return word == 0 ? 0xFFFFFFFF : 0; }

// The loops are written out for threshold 0 and for the others: one loop over
// marks filled either way makes GCC keep the marks in memory.
bool group_has_silent_frame(const unsigned char *group, const frame_test *test) {
    uint32_t any = 0;
    if (test->zero_threshold) {
        for (uint32_t k = 0; k < group_frames; ++k) any |= zero_mask(frame_word(group, k));
        return any != 0;
    }
    uint32_t marks[group_frames];
    mark_frames(group, test, marks);
    for (uint32_t k = 0; k < group_frames; ++k) any |= zero_mask(marks[k]);
    return any != 0;
}

bool group_has_loud_frame(const unsigned char *group, const frame_test *test) {
    uint32_t any = 0;
    if (test->zero_threshold) {
        for (uint32_t k = 0; k < group_frames; ++k) any |= frame_word(group, k);
        return any != 0;
    }
    uint32_t marks[group_frames];
    mark_frames(group, test, marks);
    for (uint32_t k = 0; k < group_frames; ++k) any |= marks[k];
    return any != 0;
}

// How many whole groups in a row, from `frames` on, leave the state as it is:
// every frame loud while no silence is open, every frame silent while one is.
uint32_t groups_unchanged(const unsigned char *frames, uint32_t groups, const frame_test *test,
                          bool silence_open) {
    uint32_t unchanged = 0;
    if (silence_open)
        while (unchanged < groups && !group_has_loud_frame(frames + unchanged * group_bytes, test))
            ++unchanged;
    else
        while (unchanged < groups && !group_has_silent_frame(frames + unchanged * group_bytes, test))
            ++unchanged;
    return unchanged;
}

uint64_t chapter_frame(const silence_scan *scan, uint64_t silence_length) {
    switch (scan->position) {
    case 0: return scan->silence_start;
    case 1: return scan->silence_start + silence_length / 2;
    default: return scan->frame_index;  // the first loud frame after the silence
    }
}

// Milliseconds at the exact rate: avg_bytes_per_sec / (1000 * frame_bytes)
// frames make one, so that 44100 Hz does not run late as 44 frames of 16-bit
// stereo to the millisecond would. The product stays below 2^64 for chunks
// of up to 1.8e16 bytes (18 PB).
uint64_t frame_to_ms(uint64_t frame, uint32_t avg_bytes_per_sec, uint32_t frame_bytes) {
    return frame * frame_bytes * 1000 / avg_bytes_per_sec;
}

// The whole frames read so far, frames * frame_bytes * 1000 /
// avg_bytes_per_sec milliseconds of audio, rounded down.
uint64_t audio_read_ms(const silence_scan *scan) {
    return frame_to_ms(scan->frame_index - 1, scan->avg_bytes_per_sec, scan->frame_bytes);
}

void emit_chapter(const silence_scan *scan, uint64_t silence_length) {
    const uint64_t found_ms =
        frame_to_ms(chapter_frame(scan, silence_length), scan->avg_bytes_per_sec, scan->frame_bytes);
    uint64_t chapter_ms;
    if (!delayed_chapter_time(scan->chapter, found_ms, &chapter_ms)) return;
    const clock_time clock = clock_of(chapter_ms);
    // In extended precision, then passed as a double: 0.0005 s prints 0.001.
    const long double frames_per_ms =
        static_cast<long double>(scan->avg_bytes_per_sec) / (uint64_t{1000} * scan->frame_bytes);
    const double silence_seconds =
        static_cast<double>(static_cast<long double>(silence_length) / frames_per_ms / 1000);
    console_print(L"%02d:%02d:%02d.%03d  %.3f秒\n", clock.hours, clock.minutes, clock.seconds,
                  clock.millis, silence_seconds);
    write_chapter(scan->chapter, chapter_ms);
}

// A loud frame after an open silence: the chapter, if the silence is long
// enough. Apart from scan_frame, which is small and inline so that the
// compiler copies it into each loop of every layout (a call per frame made
// quiet 16-bit stereo audio an eighth slower).
void close_silence(silence_scan *scan) {
    const uint64_t silence_length = scan->frame_index - scan->silence_start;
    if (silence_length >= scan->min_frames) emit_chapter(scan, silence_length);
    scan->silence_start = 0;
}

inline void scan_frame(silence_scan *scan, uint32_t silent) {
    if (silent != 0) {
        if (scan->silence_start == 0) scan->silence_start = scan->frame_index;
    } else if (scan->silence_start != 0) {
        close_silence(scan);
    }
    ++scan->frame_index;
}

void scan_frames_one_by_one(silence_scan *scan, const unsigned char *frames, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k)
        scan_frame(scan, frame_is_silent(frames + k * stereo_frame_bytes, scan->threshold));
}

// A group with a change, walked on the marks of its frames: the frames that
// change nothing are stepped over a run at a time.
void scan_marked_group(silence_scan *scan, const unsigned char *group) {
    uint32_t marks[group_frames];
    mark_frames(group, &scan->test, marks);
    uint32_t k = 0;
    while (k < group_frames) {
        const bool silence_open = scan->silence_start != 0;
        uint32_t change = k;
        while (change < group_frames && (marks[change] == 0) == silence_open) ++change;
        scan->frame_index += change - k;
        if (change == group_frames) break;
        scan_frame(scan, marks[change] == 0);
        k = change + 1;
    }
}

void scan_stereo_16_block(silence_scan *scan, const unsigned char *block, uint32_t frames) {
    const uint32_t groups = frames / group_frames;
    uint32_t done = 0;
    while (done < groups) {
        const uint32_t unchanged = groups_unchanged(block + done * group_bytes, groups - done,
                                                    &scan->test, scan->silence_start != 0);
        scan->frame_index += unchanged * group_frames;
        done += unchanged;
        if (done == groups) break;
        scan_marked_group(scan, block + done * group_bytes);
        ++done;
    }
    scan_frames_one_by_one(scan, block + groups * group_bytes, frames % group_frames);
}

// ---- any other layout ---------------------------------------------------------

template <sample_kind kind>
constexpr uint32_t sample_bytes() {
    switch (kind) {
    case unsigned_8: return 1;
    case signed_16: return 2;
    case signed_24: return 3;
    case float_64: return 8;
    default: return 4;
    }
}

// A little-endian word copied from memory, which the compiler vectorises;
// assembled from its bytes on a host that reads the high byte first.
template <typename word>
word load_le(const unsigned char *bytes) {
    word value;
    std::memcpy(&value, bytes, sizeof value);
    if (host_reads_little_endian()) return value;
    value = 0;
    for (size_t k = sizeof value; k > 0; --k) value = static_cast<word>(value << 8 | bytes[k - 1]);
    return value;
}

// All ones of the lane's width for a loud sample, 0 for a silent one.
template <sample_kind kind>
auto loud_mask(const unsigned char *sample, const sample_test *test) {
    if constexpr (kind == unsigned_8) {
        const auto lane = static_cast<int8_t>(static_cast<uint8_t>(sample[0] + static_cast<uint8_t>(test->bias)));
        return static_cast<uint8_t>(lane > static_cast<int8_t>(test->limit) ? 0xFF : 0);
    } else if constexpr (kind == signed_16) {
        const auto lane = static_cast<int16_t>(
            static_cast<uint16_t>(load_le<uint16_t>(sample) + static_cast<uint16_t>(test->bias)));
        return static_cast<uint16_t>(lane > static_cast<int16_t>(test->limit) ? 0xFFFF : 0);
    } else if constexpr (kind == signed_24 || kind == signed_32) {
        uint32_t value;
        if constexpr (kind == signed_24) {
            const uint32_t low = sample[0] | sample[1] << 8 | uint32_t{sample[2]} << 16;
            value = static_cast<uint32_t>(static_cast<int32_t>(low << 8) >> 8);  // sign-extended
        } else {
            value = load_le<uint32_t>(sample);
        }
        const auto lane = static_cast<int32_t>(value + static_cast<uint32_t>(test->bias));
        return static_cast<uint32_t>(lane > static_cast<int32_t>(test->limit) ? 0xFFFFFFFF : 0);
    } else if constexpr (kind == float_32) {
        const auto lane = static_cast<int32_t>(load_le<uint32_t>(sample) & 0x7FFFFFFF);
        return static_cast<uint32_t>(lane > static_cast<int32_t>(test->limit) ? 0xFFFFFFFF : 0);
    } else {
        const auto lane = static_cast<int64_t>(load_le<uint64_t>(sample) & 0x7FFFFFFFFFFFFFFF);
        return static_cast<uint64_t>(lane > test->limit ? UINT64_MAX : 0);
    }
}

template <sample_kind kind>
bool sample_is_loud(const unsigned char *sample, const sample_test *test) {
    return loud_mask<kind>(sample, test) != 0;
}

constexpr uint32_t run_samples = 64;

// Whether one of `count` samples is loud (want_loud) or silent: loud masks
// or-ed, or and-ed, in the lanes' width, in runs of 64 samples that the
// compiler unrolls in vector lanes.
template <sample_kind kind, bool want_loud>
bool samples_have(const unsigned char *samples, uint64_t count, const sample_test *test) {
    using mask_type = decltype(loud_mask<kind>(samples, test));
    constexpr uint32_t width = sample_bytes<kind>();
    mask_type any = 0;
    mask_type all = static_cast<mask_type>(~mask_type{0});
    uint64_t k = 0;
    for (; count - k >= run_samples; k += run_samples) {
        const unsigned char *run = samples + k * width;
        for (uint32_t j = 0; j < run_samples; ++j) {
            if (want_loud)
                any |= loud_mask<kind>(run + j * width, test);
            else
                all &= loud_mask<kind>(run + j * width, test);
        }
    }
    for (; k < count; ++k) {
        if (want_loud)
            any |= loud_mask<kind>(samples + k * width, test);
        else
            all &= loud_mask<kind>(samples + k * width, test);
    }
    return want_loud ? any != 0 : all != static_cast<mask_type>(~mask_type{0});
}

// A frame of two or more channels is silent only when the pairs of samples
// inside it are (counted in pairs from the group's first sample: any frame of
// two channels is one, any frame of three or more holds one). Seeking silent
// pairs instead of silent samples keeps loud audio, where one sample in a few
// hundred is 0, from falling back to the frame-by-frame walk.
//
// The pair's marks as one word of twice the lane's width, 0 when both are
// silent; 64-bit floats have no such word.
template <sample_kind kind>
auto pair_word_of() {
    if constexpr (kind == unsigned_8) return uint16_t{};
    else if constexpr (kind == signed_16) return uint32_t{};
    else return uint64_t{};
}

template <sample_kind kind>
bool pairs_have_silent_marked(const unsigned char *samples, uint64_t pairs, const sample_test *test) {
    using mask_type = decltype(loud_mask<kind>(samples, test));
    using pair_word = decltype(pair_word_of<kind>());
    constexpr uint32_t width = sample_bytes<kind>();
    constexpr uint32_t run_pairs = run_samples / 2;
    pair_word any = 0;
    uint64_t k = 0;
    for (; pairs - k >= run_pairs; k += run_pairs) {
        const unsigned char *run = samples + 2 * k * width;
        mask_type marks[run_samples];
        for (uint32_t j = 0; j < run_samples; ++j) marks[j] = loud_mask<kind>(run + j * width, test);
        pair_word words[run_pairs];
        std::memcpy(words, marks, sizeof words);
        for (uint32_t j = 0; j < run_pairs; ++j) any |= words[j] == 0 ? static_cast<pair_word>(~pair_word{0}) : 0;
    }
    for (; k < pairs; ++k) {
        const unsigned char *pair = samples + 2 * k * width;
        if (!sample_is_loud<kind>(pair, test) && !sample_is_loud<kind>(pair + width, test)) return true;
    }
    return any != 0;
}

// With threshold 0 the pair is silent when its bits are those of two zeros
// (8-bit: two 128s; float: either sign), which the loop tests on the
// samples themselves.
template <sample_kind kind>
auto pair_is_zero(const unsigned char *pair) {
    using pair_word = decltype(pair_word_of<kind>());
    constexpr uint32_t width = sample_bytes<kind>();
    if constexpr (width == 4) {
        // Both in one 32-bit lane, which vectorises where a 64-bit compare
        // does not.
        constexpr uint32_t value_bits = kind == float_32 ? 0x7FFFFFFF : 0xFFFFFFFF;
        const uint32_t both = (load_le<uint32_t>(pair) | load_le<uint32_t>(pair + width)) & value_bits;
        return both == 0 ? 0xFFFFFFFF : 0u;
    } else {
        constexpr pair_word zero = kind == unsigned_8 ? 0x8080 : 0;
        return load_le<pair_word>(pair) == zero ? static_cast<pair_word>(~pair_word{0}) : pair_word{0};
    }
}

template <sample_kind kind>
bool pairs_have_silent_zero(const unsigned char *samples, uint64_t pairs) {
    constexpr uint32_t pair_bytes = 2 * sample_bytes<kind>();
    decltype(pair_is_zero<kind>(samples)) any = 0;
    uint64_t k = 0;
    // In runs that the compiler unrolls.
    for (; pairs - k >= run_samples; k += run_samples)
        for (uint32_t j = 0; j < run_samples; ++j) any |= pair_is_zero<kind>(samples + (k + j) * pair_bytes);
    for (; k < pairs; ++k) any |= pair_is_zero<kind>(samples + k * pair_bytes);
    return any != 0;
}

// Whether the group may hold a silent frame: exactly, by its samples, for
// one channel, a frame of 64-bit floats or an odd count of samples; else by
// its pairs.
template <sample_kind kind>
bool group_may_hold_silent_frame(const unsigned char *group, uint64_t samples, uint32_t channels,
                                 const sample_test *test, bool zero_threshold) {
    if constexpr (kind == float_64) {
        return samples_have<kind, false>(group, samples, test);
    } else {
        if (channels == 1 || samples % 2 != 0) return samples_have<kind, false>(group, samples, test);
        if (zero_threshold && kind != signed_24) return pairs_have_silent_zero<kind>(group, samples / 2);
        return pairs_have_silent_marked<kind>(group, samples / 2, test);
    }
}

// Silent when no sample is loud; a loud frame mostly shows it in its first.
template <sample_kind kind>
bool frame_is_quiet(const unsigned char *frame, uint32_t channels, const sample_test *test) {
    for (uint32_t c = 0; c < channels; ++c)
        if (sample_is_loud<kind>(frame + c * sample_bytes<kind>(), test)) return false;
    return true;
}

// Whole frames of at least 128 samples in whole runs of 64, where that takes
// no more than 4096 samples; else about 128 samples, or one frame.
uint32_t group_frames_of(uint32_t channels) {
    uint32_t common = 1;  // of channels and 64, a power of two
    while (common < run_samples && channels % (common * 2) == 0) common *= 2;
    const uint32_t whole_runs = run_samples / common;  // frames
    if (uint64_t{whole_runs} * channels <= 4096)
        return uint64_t{whole_runs} * channels >= 128 ? whole_runs : whole_runs * 2;
    return channels < 128 ? 128 / channels : 1;
}

// A group that holds no loud sample while a silence is open, or no silent
// frame while none is (by group_may_hold_silent_frame), changes nothing and
// is stepped over whole. The groups are tried in large groups of 16 first,
// which most of the audio passes whole; a large group that may change the
// state is tried in its groups, and a group that may is walked a frame at a
// time.
constexpr uint32_t groups_per_large_group = 16;

template <sample_kind kind>
bool group_may_change(const silence_scan *scan, const unsigned char *group, uint32_t frames) {
    const uint64_t samples = uint64_t{frames} * scan->channels;
    if (scan->silence_start != 0) return samples_have<kind, true>(group, samples, &scan->samples_test);
    return group_may_hold_silent_frame<kind>(group, samples, scan->channels, &scan->samples_test,
                                             scan->threshold == 0);
}

template <sample_kind kind>
void scan_samples_group(silence_scan *scan, const unsigned char *group, uint32_t frames) {
    if (!group_may_change<kind>(scan, group, frames)) {
        scan->frame_index += frames;
        return;
    }
    for (uint32_t k = 0; k < frames; ++k)
        scan_frame(scan, frame_is_quiet<kind>(group + size_t{k} * scan->frame_bytes, scan->channels,
                                              &scan->samples_test));
}

template <sample_kind kind>
void scan_samples_block(silence_scan *scan, const unsigned char *block, uint32_t frames) {
    const uint32_t frame_bytes = scan->frame_bytes;
    const uint32_t group_frames = group_frames_of(scan->channels);
    const uint32_t large_frames = group_frames * groups_per_large_group;
    uint32_t frame = 0;
    while (frame < frames) {
        const uint32_t large = frames - frame < large_frames ? frames - frame : large_frames;
        const unsigned char *large_group = block + size_t{frame} * frame_bytes;
        if (!group_may_change<kind>(scan, large_group, large)) {
            scan->frame_index += large;
        } else {
            for (uint32_t k = 0; k < large; k += group_frames) {
                const uint32_t count = large - k < group_frames ? large - k : group_frames;
                scan_samples_group<kind>(scan, large_group + size_t{k} * frame_bytes, count);
            }
        }
        frame += large;
    }
}

void scan_block(silence_scan *scan, const unsigned char *block, uint32_t frames) {
    // No frame is silent: no silence opens, and nothing else can happen.
    if (scan->threshold < 0) {
        scan->frame_index += frames;
        return;
    }
    switch (scan->kind) {
    case stereo_16: scan_stereo_16_block(scan, block, frames); break;
    case unsigned_8: scan_samples_block<unsigned_8>(scan, block, frames); break;
    case signed_16: scan_samples_block<signed_16>(scan, block, frames); break;
    case signed_24: scan_samples_block<signed_24>(scan, block, frames); break;
    case signed_32: scan_samples_block<signed_32>(scan, block, frames); break;
    case float_32: scan_samples_block<float_32>(scan, block, frames); break;
    case float_64: scan_samples_block<float_64>(scan, block, frames); break;
    }
}

// Reads go straight to a page-aligned area of read_block_size, at file
// offsets that are multiples of that size (after the first read, which goes
// up to one), so that the system copies whole pages to whole pages. The
// first read lands at the file position's place in a cache line, as a copy
// runs several times slower on some processors when the destination lies 1
// to 31 bytes past the source (modulo 4096). The bytes of a frame cut by the
// end of a read are moved to just before the area, where the next read
// completes it.
constexpr size_t read_area_bytes = read_block_size;
constexpr size_t page_bytes = 4096;

unsigned char *read_area_in(unsigned char *room) {
    const uintptr_t past_carry = reinterpret_cast<uintptr_t>(room) + largest_frame_bytes;
    return room + ((page_bytes - past_carry % page_bytes) % page_bytes) + largest_frame_bytes;
}

// Bytes up to the next multiple of read_size in the file, at most bytes_left.
size_t bytes_to_read(uint64_t position, size_t read_size, uint64_t bytes_left) {
    const size_t wanted = read_size - static_cast<size_t>(position % read_size);
    return bytes_left < wanted ? static_cast<size_t>(bytes_left) : wanted;
}

// min_silence_frames saturates at a count that no run of a chunk below
// 4 GiB reaches; a run past 4 GiB can, so that count means no run at all.
uint64_t min_frames_of(uint32_t avg_bytes_per_sec, int32_t min_silence_ms, uint32_t frame_bytes) {
    const uint32_t frames = min_silence_frames(avg_bytes_per_sec, min_silence_ms, frame_bytes);
    return frames == UINT32_MAX ? UINT64_MAX : frames;
}

}  // namespace

const wchar_t data_read_failed_line[] = L"データ読み取りに失敗\n";

uint32_t frame_size(const wave_format *format) {
    return uint32_t{format->channels} * format->bits_per_sample / 8;
}

uint32_t min_silence_frames(uint32_t avg_bytes_per_sec, int32_t min_silence_ms,
                            uint32_t frame_bytes) {
    // Exact in 64 bits; C++ division truncates toward zero.
    const int64_t frames =
        int64_t{avg_bytes_per_sec} * min_silence_ms / (int64_t{1000} * frame_bytes);
    if (frames < 0 || frames > int64_t{UINT32_MAX}) return UINT32_MAX;
    return static_cast<uint32_t>(frames);
}

bool scan_data_chunk(input_file *in, uint64_t chunk_size, chunk_reach reach, const wave_format *format,
                     const chapter_para *para, chapter_writer *chapter, uint32_t block_frames) {
    const uint32_t avg_bytes_per_sec = format->avg_bytes_per_sec;
    // Below 4000 bytes per second there is no whole frame of 16-bit stereo
    // per millisecond; refused even for a chunk too small to hold a frame.
    if (avg_bytes_per_sec < 4000) {
        console_print(L"未対応のWAVEです。(nAvgBytesPerSec<4000)\n");
        return false;
    }
    // Room for the carried part of a frame and a read; static, as it would
    // not fit on every thread's stack.
    static unsigned char block_room[largest_frame_bytes + page_bytes + read_area_bytes];
    unsigned char *const area = read_area_in(block_room);
    const uint32_t frame_bytes = frame_size(format);
    // Reads of block_frames frames' size at most (tests read in small ones,
    // which cut frames as the large ones do).
    size_t read_size = read_area_bytes;
    if (block_frames != 0 && uint64_t{block_frames} * frame_bytes < read_size)
        read_size = size_t{block_frames} * frame_bytes;

    silence_scan scan{};
    scan.threshold = para->threshold;
    scan.kind = sample_kind_of(format);
    scan.channels = format->channels;
    scan.frame_bytes = frame_bytes;
    scan.test = frame_test_for(para->threshold);
    scan.samples_test = sample_test_for(scan.kind, para->threshold);
    scan.min_frames = min_frames_of(avg_bytes_per_sec, para->min_silence_ms, frame_bytes);
    scan.avg_bytes_per_sec = avg_bytes_per_sec;  // at least 4000
    scan.position = para->position;
    scan.chapter = chapter;
    scan.frame_index = 1;
    scan.silence_start = 0;

    // To the end of the input: more bytes than any file holds.
    uint64_t bytes_left = reach == to_end_of_input ? UINT64_MAX : chunk_size / frame_bytes * frame_bytes;
    const int64_t start = input_position(in);
    uint64_t position = start < 0 ? 0 : static_cast<uint64_t>(start);
    unsigned char *destination = area + position % cache_line;
    size_t carried = 0;
    bool ok = true;
    while (bytes_left > 0) {
        const size_t wanted = bytes_to_read(position, read_size, bytes_left);
        size_t got;
        const read_result result = read_input(in, destination, wanted, &got);
        position += got;
        bytes_left -= got;
        unsigned char *frames = destination - carried;
        const size_t held = carried + got;
        const size_t whole = held / frame_bytes;
        scan_block(&scan, frames, static_cast<uint32_t>(whole));
        carried = held % frame_bytes;
        std::memmove(area - carried, frames + whole * frame_bytes, carried);
        destination = area;
        if (result != got_all) {
            // The end of a chunk that runs to the end of the input; the
            // bytes of a frame cut there are ignored.
            if (reach == to_end_of_input && result == input_ended) break;
            console_print(data_read_failed_line);
            ok = false;
            break;
        }
    }
    // A silence still open here lasts to the end of the chunk: no chapter.
    // The chapters found stay whole, also after a failure.
    end_chapter_chunk(chapter, audio_read_ms(&scan));
    return ok;
}
