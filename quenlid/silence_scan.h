// The silence scan of one data chunk: the format it reads, how far the chunk
// reaches, and the chapters of its silences.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chapter_para.h"
#include "chapter_writer.h"
#include "platform.h"

// How far a data chunk reaches: its size, or every whole frame up to the end
// of the input, for a size that a recording to a pipe left unwritten.
enum chunk_reach { to_chunk_size, to_end_of_input };

// Format fields of a "fmt " chunk. An extensible format's SubFormat of
// integer PCM or of float is taken into the tag.
struct wave_format {
    uint16_t format_tag;
    uint16_t channels;
    uint32_t avg_bytes_per_sec;
    uint16_t bits_per_sample;
};
constexpr uint16_t pcm_format_tag = 1;
constexpr uint16_t float_format_tag = 3;

// Scans one data chunk of a format that passed the format tests, the input
// standing at its first data byte, with the threshold, minimum and position
// of the job, in reads of the size of block_frames frames that end at file
// offsets that are multiples of it (0, or as many as fill read_block_size,
// 512 KiB, scan_block_frames of 16-bit stereo; tests read fewer), straight
// into a page-aligned area.
// Prints each chapter and hands it to the chapter writer, and at the end the
// length of the audio read, also after a failure. On a short read (but for
// the end of the input, for a chunk that reaches to it), a read error, a file
// that shrank, or a byte rate below 4000 (no whole frame per millisecond),
// prints its line and returns false. On success the input stands right after
// the whole frames read.
constexpr size_t read_block_size = 0x80000;
constexpr uint32_t scan_block_frames = read_block_size / 4;  // 16-bit stereo frames
bool scan_data_chunk(input_file *in, uint64_t chunk_size, chunk_reach reach, const wave_format *format,
                     const chapter_para *para, chapter_writer *chapter,
                     uint32_t block_frames = scan_block_frames);

// A read that fails: a data chunk cut short, or a read error or a file that
// shrank anywhere in the walk.
extern const wchar_t data_read_failed_line[];

// The bytes of one sample frame: a sample of every channel.
uint32_t frame_size(const wave_format *format);

// Shortest run of silent frames of frame_bytes each that yields a chapter. A
// negative minimum and one of 2^32 frames or more give UINT32_MAX, which no
// run reaches.
uint32_t min_silence_frames(uint32_t avg_bytes_per_sec, int32_t min_silence_ms,
                            uint32_t frame_bytes);
