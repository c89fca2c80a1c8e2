// The silence scan of one data chunk and the chapter lines.
//
// Frames are read in large blocks and each block is scanned in groups: a
// group that cannot change the state (all loud while no silence is open, all
// silent while one is) is counted with a loop the compiler vectorises and
// skipped whole; only groups with a change are walked frame by frame. The
// results are those of reading one frame at a time.
#include "chapter_para.h"

namespace {

constexpr uint32_t frame_bytes = 4;
constexpr uint32_t group_frames = 64;

struct silence_scan {
    // fixed for the chunk
    int32_t threshold;
    uint32_t min_frames;
    uint32_t samples_per_ms;
    int32_t position;
    FILE *chapter;
    // state
    uint32_t frame_index;    // number of the frame at hand, counted from 1
    uint32_t silence_start;  // first frame of the open silence; 0: none open
};

// Silent when both samples, as absolute values (-32768 gives 32768), are at
// most the threshold.
uint32_t frame_is_silent(const unsigned char *frame, int32_t threshold) {
    const int32_t left = static_cast<int16_t>(static_cast<uint16_t>(frame[0] | frame[1] << 8));
    const int32_t right = static_cast<int16_t>(static_cast<uint16_t>(frame[2] | frame[3] << 8));
    const int32_t left_abs = left < 0 ? -left : left;
    const int32_t right_abs = right < 0 ? -right : right;
    return static_cast<uint32_t>(left_abs <= threshold) & static_cast<uint32_t>(right_abs <= threshold);
}

uint32_t chapter_frame(const silence_scan *scan, uint32_t silence_length) {
    switch (scan->position) {
    case 0: return scan->silence_start;
    case 1: return scan->silence_start + silence_length / 2;
    default: return scan->frame_index;  // the first loud frame after the silence
    }
}

// Hours are not wrapped.
void emit_chapter(const silence_scan *scan, uint32_t silence_length) {
    const uint32_t chapter_ms = chapter_frame(scan, silence_length) / scan->samples_per_ms;
    const int hours = static_cast<int>(chapter_ms / 3600000);
    const int minutes = static_cast<int>(chapter_ms / 60000 % 60);
    const int seconds = static_cast<int>(chapter_ms / 1000 % 60);
    const int millis = static_cast<int>(chapter_ms % 1000);
    // In extended precision, then passed as a double: 0.0005 s prints 0.001.
    const double silence_seconds = static_cast<double>(
        static_cast<long double>(silence_length) / scan->samples_per_ms / 1000);
    console_print(L"%02d:%02d:%02d.%03d  %.3f秒\n", hours, minutes, seconds, millis,
                  silence_seconds);
    std::fprintf(scan->chapter, "%02d:%02d:%02d.%03d\n", hours, minutes, seconds, millis);
}

void scan_frame(silence_scan *scan, uint32_t silent) {
    if (silent != 0) {
        if (scan->silence_start == 0) scan->silence_start = scan->frame_index;
    } else if (scan->silence_start != 0) {
        const uint32_t silence_length = scan->frame_index - scan->silence_start;
        if (silence_length >= scan->min_frames) emit_chapter(scan, silence_length);
        scan->silence_start = 0;
    }
    ++scan->frame_index;
}

void scan_frames_one_by_one(silence_scan *scan, const unsigned char *frames, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k)
        scan_frame(scan, frame_is_silent(frames + k * frame_bytes, scan->threshold));
}

uint32_t silent_frames_in_group(const unsigned char *group, int32_t threshold) {
    uint32_t silent = 0;
    for (uint32_t k = 0; k < group_frames; ++k)
        silent += frame_is_silent(group + k * frame_bytes, threshold);
    return silent;
}

void scan_block(silence_scan *scan, const unsigned char *block, uint32_t frames) {
    uint32_t done = 0;
    for (; frames - done >= group_frames; done += group_frames) {
        const unsigned char *group = block + done * frame_bytes;
        const uint32_t silent = silent_frames_in_group(group, scan->threshold);
        const uint32_t unchanged = scan->silence_start != 0 ? group_frames : 0;
        if (silent == unchanged)
            scan->frame_index += group_frames;
        else
            scan_frames_one_by_one(scan, group, group_frames);
    }
    scan_frames_one_by_one(scan, block + done * frame_bytes, frames - done);
}

}  // namespace

uint32_t min_silence_frames(uint32_t avg_bytes_per_sec, int32_t min_silence_ms) {
    // Exact in 64 bits; C++ division truncates toward zero.
    const int64_t frames = int64_t{avg_bytes_per_sec} * min_silence_ms / 4000;
    if (frames < 0 || frames > int64_t{UINT32_MAX}) return UINT32_MAX;
    return static_cast<uint32_t>(frames);
}

bool scan_data_chunk_in_blocks(FILE *in, uint32_t chunk_size, uint32_t avg_bytes_per_sec,
                               int32_t threshold, int32_t min_silence_ms, int32_t position,
                               FILE *chapter, uint32_t block_frames) {
    // Below 4000 bytes per second there is no whole frame per millisecond and
    // no chapter time; refused even for a chunk too small to hold a frame.
    if (avg_bytes_per_sec < 4000) {
        console_print(L"未対応のWAVEです。(nAvgBytesPerSec<4000)\n");
        return false;
    }
    unsigned char block[scan_block_frames * frame_bytes];
    if (block_frames == 0 || block_frames > scan_block_frames) block_frames = scan_block_frames;

    silence_scan scan{};
    scan.threshold = threshold;
    scan.min_frames = min_silence_frames(avg_bytes_per_sec, min_silence_ms);
    scan.samples_per_ms = avg_bytes_per_sec / 4000;  // at least 1
    scan.position = position;
    scan.chapter = chapter;
    scan.frame_index = 1;
    scan.silence_start = 0;

    uint32_t frames_left = chunk_size / frame_bytes;
    while (frames_left > 0) {
        const uint32_t wanted = frames_left < block_frames ? frames_left : block_frames;
        const size_t got_bytes = std::fread(block, 1, size_t{wanted} * frame_bytes, in);
        const uint32_t got = static_cast<uint32_t>(got_bytes / frame_bytes);
        scan_block(&scan, block, got);
        if (got < wanted) {
            console_print(L"データ読み取りに失敗\n");
            return false;
        }
        frames_left -= wanted;
    }
    // A silence still open here lasts to the end of the chunk: no chapter.
    return true;
}

bool scan_data_chunk(FILE *in, uint32_t chunk_size, uint32_t avg_bytes_per_sec,
                     int32_t threshold, int32_t min_silence_ms, int32_t position,
                     FILE *chapter) {
    return scan_data_chunk_in_blocks(in, chunk_size, avg_bytes_per_sec, threshold,
                                     min_silence_ms, position, chapter, scan_block_frames);
}
