// The silence scan of one data chunk, its chapter lines and chapters.
//
// Frames are read in blocks and each block is scanned in groups of 64 frames.
// A group that cannot change the state (all loud while no silence is open,
// all silent while one is) is found with loops the compiler vectorises and is
// stepped over whole; a group with a change is walked on the marks of its
// frames. The results are those of reading one frame at a time.
#include "chapter_para.h"

#include <cstring>

namespace {

constexpr uint32_t frame_bytes = 4;
constexpr uint32_t group_frames = 64;
constexpr uint32_t group_bytes = group_frames * frame_bytes;
constexpr uint32_t cache_line = 64;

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

struct silence_scan {
    // fixed for the chunk
    int32_t threshold;
    frame_test test;  // the same threshold for the group loops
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
    std::memcpy(&word, group + k * frame_bytes, sizeof word);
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

// Milliseconds at the exact rate: avg_bytes_per_sec / 4000 frames make one,
// so that 44100 Hz does not run late as 44 frames to the millisecond would.
// The product stays below 2^64 for chunks of up to 4.6e15 frames (18 PB).
uint64_t frame_to_ms(uint64_t frame, uint32_t avg_bytes_per_sec) {
    return frame * 4000 / avg_bytes_per_sec;
}

// The whole frames read so far, as milliseconds of audio, rounded down.
uint64_t audio_read_ms(const silence_scan *scan) {
    return (scan->frame_index - 1) * frame_bytes * 1000 / scan->avg_bytes_per_sec;
}

void emit_chapter(const silence_scan *scan, uint64_t silence_length) {
    const uint64_t chapter_ms =
        frame_to_ms(chapter_frame(scan, silence_length), scan->avg_bytes_per_sec);
    const clock_time clock = clock_of(chapter_ms);
    // In extended precision, then passed as a double: 0.0005 s prints 0.001.
    const long double frames_per_ms = static_cast<long double>(scan->avg_bytes_per_sec) / 4000;
    const double silence_seconds =
        static_cast<double>(static_cast<long double>(silence_length) / frames_per_ms / 1000);
    console_print(L"%02d:%02d:%02d.%03d  %.3f秒\n", clock.hours, clock.minutes, clock.seconds,
                  clock.millis, silence_seconds);
    write_chapter(scan->chapter, chapter_ms);
}

void scan_frame(silence_scan *scan, uint32_t silent) {
    if (silent != 0) {
        if (scan->silence_start == 0) scan->silence_start = scan->frame_index;
    } else if (scan->silence_start != 0) {
        const uint64_t silence_length = scan->frame_index - scan->silence_start;
        if (silence_length >= scan->min_frames) emit_chapter(scan, silence_length);
        scan->silence_start = 0;
    }
    ++scan->frame_index;
}

void scan_frames_one_by_one(silence_scan *scan, const unsigned char *frames, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k)
        scan_frame(scan, frame_is_silent(frames + k * frame_bytes, scan->threshold));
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

void scan_block(silence_scan *scan, const unsigned char *block, uint32_t frames) {
    // No frame is silent: no silence opens, and nothing else can happen.
    if (scan->threshold < 0) {
        scan->frame_index += frames;
        return;
    }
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

// Where in a cache line the chunk's bytes lie in the stream buffer. The
// buffer is page-aligned and filled from file offsets that are multiples of
// its size, so it is the file position's place. Each read is copied to the
// same place in a line of the block: glibc's copy runs several times slower
// on some processors when the destination lies 1 to 31 bytes past the source
// (modulo 4096), and the block's address on the stack varies from run to run.
uint32_t cache_line_offset(FILE *in) {
    const int64_t position = input_position(in);
    return position < 0 ? 0 : static_cast<uint32_t>(position % cache_line);
}

// min_silence_frames saturates at a count that no run of a chunk below
// 4 GiB reaches; a run past 4 GiB can, so that count means no run at all.
uint64_t min_frames_of(uint32_t avg_bytes_per_sec, int32_t min_silence_ms) {
    const uint32_t frames = min_silence_frames(avg_bytes_per_sec, min_silence_ms);
    return frames == UINT32_MAX ? UINT64_MAX : frames;
}

}  // namespace

uint32_t min_silence_frames(uint32_t avg_bytes_per_sec, int32_t min_silence_ms) {
    // Exact in 64 bits; C++ division truncates toward zero.
    const int64_t frames = int64_t{avg_bytes_per_sec} * min_silence_ms / 4000;
    if (frames < 0 || frames > int64_t{UINT32_MAX}) return UINT32_MAX;
    return static_cast<uint32_t>(frames);
}

bool scan_data_chunk(FILE *in, uint64_t chunk_size, chunk_reach reach, uint32_t avg_bytes_per_sec,
                     const chapter_para *para, chapter_writer *chapter, uint32_t block_frames) {
    // Below 4000 bytes per second there is no whole frame per millisecond and
    // no chapter time; refused even for a chunk too small to hold a frame.
    if (avg_bytes_per_sec < 4000) {
        console_print(L"未対応のWAVEです。(nAvgBytesPerSec<4000)\n");
        return false;
    }
    // Room for a block at any place in a cache line.
    alignas(cache_line) unsigned char block_room[scan_block_frames * frame_bytes + cache_line];
    unsigned char *block = block_room + cache_line_offset(in);
    if (block_frames == 0 || block_frames > scan_block_frames) block_frames = scan_block_frames;

    silence_scan scan{};
    scan.threshold = para->threshold;
    scan.test = frame_test_for(para->threshold);
    scan.min_frames = min_frames_of(avg_bytes_per_sec, para->min_silence_ms);
    scan.avg_bytes_per_sec = avg_bytes_per_sec;  // at least 4000
    scan.position = para->position;
    scan.chapter = chapter;
    scan.frame_index = 1;
    scan.silence_start = 0;

    // To the end of the input: more frames than any file holds.
    uint64_t frames_left = reach == to_end_of_input ? UINT64_MAX : chunk_size / frame_bytes;
    bool ok = true;
    while (frames_left > 0) {
        const uint32_t wanted =
            frames_left < block_frames ? static_cast<uint32_t>(frames_left) : block_frames;
        const size_t got_bytes = std::fread(block, 1, size_t{wanted} * frame_bytes, in);
        const uint32_t got = static_cast<uint32_t>(got_bytes / frame_bytes);
        scan_block(&scan, block, got);
        if (got < wanted) {
            // The end of a chunk that runs to the end of the input; 1 to 3
            // bytes of a frame cut there are ignored.
            if (reach == to_end_of_input && std::feof(in)) break;
            console_print(L"データ読み取りに失敗\n");
            ok = false;
            break;
        }
        frames_left -= wanted;
    }
    // A silence still open here lasts to the end of the chunk: no chapter.
    // The chapters found stay whole, also after a failure.
    end_chapter_chunk(chapter, audio_read_ms(&scan));
    return ok;
}
