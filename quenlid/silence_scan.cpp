// The silence scan of one data chunk, its chapter lines and chapters.
//
// Every layout takes the same way: a layout is a row of a table (format tag,
// sample width, how a magnitude is taken), and the test of a sample is an
// add and a compare in its lane, in loops the compiler vectorises (24-bit
// samples widened to 32 bits in runs of 64). A frame is silent when all its
// samples are, so the scan looks at samples whatever the channel count.
// Frames are read in blocks and taken in pieces of about 4096 samples of
// whole frames, or of the minimum's frames when that is fewer (16 at the
// least). When the minimum is no shorter than a piece, no silence inside one
// can make a chapter, and only its edges count: the first loud sample ends
// an open silence, and a silence opens behind the frame of the last loud
// sample; loud audio is decided by a few samples at each end. Below 16
// frames the samples are marked a byte each, and the marks of the frames
// (the or of their samples' marks) are walked a run of unchanged frames at a
// time. The results are those of reading one frame at a time.
#include "silence_scan.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t cache_line = 64;
// The largest frame has 65535 channels of 8 bytes.
constexpr uint32_t largest_frame_bytes = 65535u * 8;

// How a loud sample is told: exactly when its lane value is above limit, as a
// signed number of the lane's width. For integers the lane value is the
// sample plus bias, wrapped to the width: with m the largest magnitude that
// is silent, bias m + 2^(w-1) and limit 2m - 2^(w-1), so that the silent
// values -m..m land on the lowest lane values, the values above m just above
// them, and the values below -m (the most negative one included, whose
// magnitude is 2^(w-1)) wrap round to the top. An 8-bit sample is stored with
// 128 as zero, which makes its bias m. A 24-bit sample is widened to 32 bits
// as sample * 256, which makes it a 32-bit sample of the same rule. For
// floats the lane value is the bits without the sign, which order the
// magnitudes as integers, infinity above every number and NaN above that;
// limit is the largest magnitude that is silent.
enum sample_kind { unsigned_8, signed_16, signed_24, signed_32, float_32, float_64 };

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
    case signed_24:  // widened: |s * 256| <= t * 65536
    case signed_32: return integer_test(t * 65536, int64_t{1} << 31, 32, false);
    case float_32: return float_32_test(threshold);
    default: return float_64_test(threshold);
    }
}

// Whether a 16-bit number copied from memory reads its low byte first, as the
// samples are stored. Known to the compiler, so the test costs nothing.
bool host_reads_little_endian() {
    const unsigned char bytes[2] = {1, 0};
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value == 1;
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

// All ones of the lane's width for a loud sample, 0 for a silent one, from
// an add and a signed compare in the lane's width.
template <sample_kind kind>
auto loud_lane(const unsigned char *sample, sample_test test) {
    if constexpr (kind == unsigned_8) {
        const auto lane = static_cast<int8_t>(static_cast<uint8_t>(sample[0] + static_cast<uint8_t>(test.bias)));
        return static_cast<uint8_t>(lane > static_cast<int8_t>(test.limit) ? 0xFF : 0);
    } else if constexpr (kind == signed_16) {
        const auto lane = static_cast<int16_t>(
            static_cast<uint16_t>(load_le<uint16_t>(sample) + static_cast<uint16_t>(test.bias)));
        return static_cast<uint16_t>(lane > static_cast<int16_t>(test.limit) ? 0xFFFF : 0);
    } else if constexpr (kind == signed_24 || kind == signed_32) {
        // A 24-bit sample widened: its three bytes above a zero byte, from a
        // load that takes the next sample's first byte too (the caller sees
        // that there is one).
        const uint32_t value = kind == signed_24 ? load_le<uint32_t>(sample) << 8 : load_le<uint32_t>(sample);
        const auto lane = static_cast<int32_t>(value + static_cast<uint32_t>(test.bias));
        return static_cast<uint32_t>(lane > static_cast<int32_t>(test.limit) ? 0xFFFFFFFF : 0);
    } else if constexpr (kind == float_32) {
        const auto lane = static_cast<int32_t>(load_le<uint32_t>(sample) & 0x7FFFFFFF);
        return static_cast<uint32_t>(lane > static_cast<int32_t>(test.limit) ? 0xFFFFFFFF : 0);
    } else {
        const auto lane = static_cast<int64_t>(load_le<uint64_t>(sample) & 0x7FFFFFFFFFFFFFFF);
        return static_cast<uint64_t>(lane > test.limit ? UINT64_MAX : 0);
    }
}

template <sample_kind kind>
uint8_t loud_mark(const unsigned char *sample, sample_test test) {
    return static_cast<uint8_t>(loud_lane<kind>(sample, test) & 1);
}

// The last 24-bit sample of a piece, whose bytes are the last there are.
uint8_t last_24_bit_mark(const unsigned char *sample, sample_test test) {
    unsigned char padded[4] = {sample[0], sample[1], sample[2], 0};
    return loud_mark<signed_24>(padded, test);
}

// Marks `count` samples, 1 for a loud one (with_marks), and tells whether any
// is loud: in runs of 64 that the compiler vectorises (as it does not a loop
// of unknown length at -O2). 24-bit samples are widened to 32 bits in these
// runs.
constexpr uint32_t run_samples = 64;

template <sample_kind kind, bool with_marks>
bool mark_samples(const unsigned char *samples, uint32_t count, sample_test rule, uint8_t *marks) {
    using lane_mask = decltype(loud_lane<kind>(samples, rule));
    constexpr uint32_t width = sample_bytes<kind>();
    // A 24-bit run needs a sample behind it.
    constexpr uint32_t behind = kind == signed_24 ? 1 : 0;
    lane_mask any = 0;
    uint32_t k = 0;
    for (; count - k >= run_samples + behind; k += run_samples) {
        const unsigned char *run = samples + size_t{k} * width;
        // Marked on the stack, which the samples cannot overlap, then copied.
        uint8_t run_marks[run_samples];
        for (uint32_t j = 0; j < run_samples; ++j) {
            const lane_mask mask = loud_lane<kind>(run + j * width, rule);
            if (with_marks) run_marks[j] = static_cast<uint8_t>(mask & 1);
            any |= mask;
        }
        if (with_marks) std::memcpy(marks + k, run_marks, sizeof run_marks);
    }
    for (; k < count; ++k) {
        const unsigned char *sample = samples + size_t{k} * width;
        uint8_t mark;
        if constexpr (kind == signed_24)
            mark = k + 1 < count ? loud_mark<kind>(sample, rule) : last_24_bit_mark(sample, rule);
        else
            mark = loud_mark<kind>(sample, rule);
        if (with_marks) marks[k] = mark;
        any |= mark;
    }
    return any != 0;
}

template <sample_kind kind>
bool any_loud(const unsigned char *samples, uint32_t count, sample_test rule) {
    return mark_samples<kind, false>(samples, count, rule, nullptr);
}

// The first loud sample of `count`, or count: the run that holds it, then the
// sample.
template <sample_kind kind>
uint32_t first_loud_sample(const unsigned char *samples, uint32_t count, sample_test rule) {
    constexpr uint32_t width = sample_bytes<kind>();
    for (uint32_t k = 0; k < count; k += run_samples) {
        const uint32_t run = count - k < run_samples ? count - k : run_samples;
        if (!any_loud<kind>(samples + size_t{k} * width, run, rule)) continue;
        for (uint32_t j = k;; ++j)
            if (any_loud<kind>(samples + size_t{j} * width, 1, rule)) return j;
    }
    return count;
}

// The last loud sample of `count`, or count when there is none: its run from
// the end, then the sample (loud audio has it at the end).
template <sample_kind kind>
uint32_t last_loud_sample(const unsigned char *samples, uint32_t count, sample_test rule) {
    constexpr uint32_t width = sample_bytes<kind>();
    if (count > 0 && any_loud<kind>(samples + size_t{count - 1} * width, 1, rule)) return count - 1;
    for (uint32_t end = count; end > 0;) {
        const uint32_t start = end > run_samples ? end - run_samples : 0;
        if (any_loud<kind>(samples + size_t{start} * width, end - start, rule))
            for (uint32_t j = end; j-- > start;)
                if (any_loud<kind>(samples + size_t{j} * width, 1, rule)) return j;
        end = start;
    }
    return count;
}

struct sample_layout;

struct silence_scan {
    // fixed for the chunk
    int32_t threshold;
    const sample_layout *layout;
    uint32_t channels;
    uint32_t frame_bytes;
    uint32_t piece_frames;   // frames taken at a time
    sample_test test;
    uint64_t min_frames;
    uint32_t avg_bytes_per_sec;
    int32_t position;
    chapter_writer *chapter;
    // state; 64 bits, as a chunk past 4 GiB holds 2^30 frames or more
    uint64_t frame_index;    // number of the frame at hand, counted from 1
    uint64_t silence_start;  // first frame of the open silence; 0: none open
};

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
// compiler copies it into the walks.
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

// About 4096 samples in whole frames, at least one frame; no more frames
// than the minimum, down to 16, so that a piece is decided at its edges
// (see scan_piece_on_its_edges) for all but the shortest minimums.
constexpr uint32_t piece_samples = 4096;
constexpr uint64_t fewest_piece_frames = 16;

uint32_t piece_frames_of(uint32_t channels, uint64_t min_frames) {
    const uint32_t frames = channels < piece_samples ? piece_samples / channels : 1;
    if (min_frames < frames && min_frames >= fewest_piece_frames) return static_cast<uint32_t>(min_frames);
    return frames;
}

// The marks of a piece of two frames or more, and room behind them that the
// loops below read past its end (up to a frame's samples and a word; what
// they find there only reaches windows that are not a frame).
constexpr uint32_t marks_room = piece_samples + piece_samples / 2 + 8;

// The first mark from `from` on that is loud (want 1) or silent (want 0), or
// `count`: 8 marks at a time, then the one.
uint32_t first_mark(const uint8_t *marks, uint32_t from, uint32_t count, uint8_t want) {
    const uint64_t flip = want != 0 ? 0 : 0x0101010101010101;
    for (uint32_t k = from; k < count; k += 8) {
        uint64_t word;
        std::memcpy(&word, marks + k, sizeof word);
        if ((word ^ flip) == 0) continue;
        uint32_t found = k;
        while (marks[found] != want) ++found;
        return found < count ? found : count;
    }
    return count;
}

// to[i] = a[i] | b[i], in a loop the compiler vectorises.
void or_marks(const uint8_t *a, const uint8_t *b, uint32_t count, uint8_t *to) {
    uint32_t i = 0;
    for (; count - i >= run_samples; i += run_samples) {
        uint8_t run[run_samples];
        for (uint32_t j = 0; j < run_samples; ++j) run[j] = static_cast<uint8_t>(a[i + j] | b[i + j]);
        std::memcpy(to + i, run, sizeof run);
    }
    for (; i < count; ++i) to[i] = static_cast<uint8_t>(a[i] | b[i]);
}

// Of three buffers, one that is neither a nor b.
uint8_t *spare_buffer(uint8_t *const buffers[3], const uint8_t *a, const uint8_t *b) {
    for (int k = 0; k < 2; ++k)
        if (buffers[k] != a && buffers[k] != b) return buffers[k];
    return buffers[2];
}

// The or of the marks from i on, `width` of them, for i < count: built by
// doubling, so that any channel count takes a few passes over the piece.
// Returns one of the three buffers, which it overwrites (the marks first).
const uint8_t *or_marks_in_windows(uint8_t *const buffers[3], uint32_t count, uint32_t width) {
    const uint8_t *spans = buffers[0];  // the or of power_width marks from each on
    uint32_t power_width = 1;
    const uint8_t *result = nullptr;
    uint32_t result_width = 0;
    for (uint32_t bit = 1;; bit <<= 1) {
        if ((width & bit) != 0) {
            if (result == nullptr) {
                result = spans;
            } else {
                uint8_t *to = spare_buffer(buffers, result, spans);
                or_marks(result, spans + result_width, count, to);
                result = to;
            }
            result_width += power_width;
        }
        if (bit > width / 2) return result;
        uint8_t *to = spare_buffer(buffers, spans, result);
        or_marks(spans, spans + power_width, count, to);
        spans = to;
        power_width *= 2;
    }
}

// One mark per frame, 1 for a loud frame: the or of its samples' marks.
void mark_frames(uint8_t *marks, uint32_t frames, uint32_t channels, uint8_t *frame_marks) {
    static uint8_t power[marks_room];
    static uint8_t window[marks_room];
    uint8_t *const buffers[3] = {marks, power, window};
    const uint8_t *spans = or_marks_in_windows(buffers, frames * channels, channels);
    for (uint32_t f = 0; f < frames; ++f) frame_marks[f] = spans[size_t{f} * channels];
}

// Walks a piece of `frames` frames on their marks, a run of unchanged frames
// at a time.
void walk_frame_marks(silence_scan *scan, const uint8_t *frame_marks, uint32_t frames) {
    uint32_t at = 0;
    while (at < frames) {
        const bool silence_open = scan->silence_start != 0;
        const uint32_t change = first_mark(frame_marks, at, frames, silence_open ? 1 : 0);
        scan->frame_index += change - at;
        if (change == frames) return;
        scan_frame(scan, silence_open ? 0 : 1);
        at = change + 1;
    }
}

// When no silence inside a piece can be long enough for a chapter, only its
// edges count: a silence open before it ends at the frame of its first loud
// sample, and one opens behind the frame of its last loud sample, if that is
// not its last frame. Loud audio is decided by a sample at each end.
template <sample_kind kind>
void scan_piece_on_its_edges(silence_scan *scan, const unsigned char *samples, uint32_t frames) {
    const uint32_t channels = scan->channels;
    const uint32_t count = frames * channels;
    const uint64_t first_frame = scan->frame_index;
    scan->frame_index = first_frame + frames;
    if (scan->silence_start != 0) {
        const uint32_t first_loud = first_loud_sample<kind>(samples, count, scan->test);
        if (first_loud == count) return;  // silent throughout
        scan->frame_index = first_frame + first_loud / channels;
        close_silence(scan);
        scan->frame_index = first_frame + frames;
    }
    const uint32_t last_loud = last_loud_sample<kind>(samples, count, scan->test);
    if (last_loud == count)
        scan->silence_start = first_frame;
    else if (last_loud / channels + 1 < frames)
        scan->silence_start = first_frame + last_loud / channels + 1;
}

// A piece: at its edges when no silence inside it can be long enough, else
// walked on the marks of its frames.
template <sample_kind kind>
void scan_piece(silence_scan *scan, const unsigned char *frames, uint32_t count) {
    if (scan->min_frames >= count) {
        scan_piece_on_its_edges<kind>(scan, frames, count);
        return;
    }
    // A frame larger than a piece is silent when none of its samples is loud.
    if (count == 1) {
        scan_frame(scan, !any_loud<kind>(frames, scan->channels, scan->test));
        return;
    }
    static uint8_t marks[marks_room];
    if (!mark_samples<kind, true>(frames, count * scan->channels, scan->test, marks)) {
        scan_frame(scan, 1);
        scan->frame_index += count - 1;
        return;
    }
    if (scan->channels == 1) {
        walk_frame_marks(scan, marks, count);
        return;
    }
    static uint8_t frame_marks[piece_samples + 8];
    mark_frames(marks, count, scan->channels, frame_marks);
    walk_frame_marks(scan, frame_marks, count);
}

using piece_function = void (*)(silence_scan *, const unsigned char *, uint32_t);

// The layouts: a format tag and sample width, how a magnitude is taken, and
// the scan of a piece of that layout.
struct sample_layout {
    uint16_t format_tag;
    uint16_t bits;
    sample_kind kind;
    piece_function scan_piece;
};

constexpr sample_layout sample_layouts[] = {
    {pcm_format_tag, 8, unsigned_8, scan_piece<unsigned_8>},
    {pcm_format_tag, 16, signed_16, scan_piece<signed_16>},
    {pcm_format_tag, 24, signed_24, scan_piece<signed_24>},
    {pcm_format_tag, 32, signed_32, scan_piece<signed_32>},
    {float_format_tag, 32, float_32, scan_piece<float_32>},
    {float_format_tag, 64, float_64, scan_piece<float_64>},
};

// The format passed the format tests, so it has a row.
const sample_layout *layout_of(const wave_format *format) {
    for (const sample_layout &layout : sample_layouts)
        if (layout.format_tag == format->format_tag && layout.bits == format->bits_per_sample) return &layout;
    return &sample_layouts[0];
}

void scan_block(silence_scan *scan, const unsigned char *block, uint32_t frames) {
    // No frame is silent: no silence opens, and nothing else can happen.
    if (scan->threshold < 0) {
        scan->frame_index += frames;
        return;
    }
    const piece_function scan_piece = scan->layout->scan_piece;
    for (uint32_t done = 0; done < frames; done += scan->piece_frames) {
        const uint32_t count = frames - done < scan->piece_frames ? frames - done : scan->piece_frames;
        scan_piece(scan, block + size_t{done} * scan->frame_bytes, count);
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
    scan.layout = layout_of(format);
    scan.channels = format->channels;
    scan.frame_bytes = frame_bytes;
    scan.test = sample_test_for(scan.layout->kind, para->threshold);
    scan.min_frames = min_frames_of(avg_bytes_per_sec, para->min_silence_ms, frame_bytes);
    scan.piece_frames = piece_frames_of(format->channels, scan.min_frames);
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
