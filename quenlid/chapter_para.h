// quenlid: finds the silences of a PCM WAVE file and writes one chapter time
// per silence. The job record and the functions that main, the
// tests and the fuzzer call; what differs between Linux and Windows is in
// platform.h.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "platform.h"

// The forms of the chapter file (-f). Plain: one clock text per line. ogm:
// CHAPTERnn= and CHAPTERnnNAME= lines, as mkvmerge reads them. ffmeta:
// ffmpeg's metadata file, a [CHAPTER] section with START and END per chapter.
enum chapter_form { plain_chapters, ogm_chapters, ffmeta_chapters, unknown_chapter_form };

// The job, filled by main and only read by the core.
struct chapter_para {
    wchar_t in_name[text_field_size];   // input RIFF WAVE file
    wchar_t out_name[text_field_size];  // chapter text file
    int32_t threshold;                  // largest absolute sample value that is silent
    int32_t min_silence_ms;             // shortest silence that yields a chapter
    int32_t position;                   // 0 start, 1 middle, 2 end of the silence
    chapter_form form;                  // of the chapter file; unknown: a word -f lacks
    int32_t delay_ms;                   // added to every chapter time (-d, or the input name's)
    bool has_delay;                     // -d given, or a delay in the input name: the DELAY line
};

// ---- command line and job setup (job_setup.cpp) -----------------------------

// The help text; ends the process with status 1.
[[noreturn]] void usage();
void chapter_para_init(chapter_para *para);
// Reads the options of the command line given to start_options. A letter
// that is no option, an option without its argument, a number option whose
// value is no number, or a word that is no option ends the process with its
// line and status 1; -h prints the help the moment it is read.
void read_options(chapter_para *para);
// The value of a number option: an ASCII sign, then digits in base 0
// (decimal, 0x hex, leading-0 octal), full-width digits read as digits, and
// nothing before or after; clamped to the 32-bit range. False for any other text.
bool read_number(const wchar_t *text, int32_t *value);
// The form -f names: "plain", "ogm" or "ffmeta"; any other word is unknown.
chapter_form chapter_form_named(const wchar_t *word);
// Ends the process with status 1 after its line when the job cannot run.
void validate_job(const chapter_para *para);
// out_name from in_name: the last '.' of the first 1011 characters and all
// behind it become "_chapter.txt".
void derive_out_name(chapter_para *para);
// Without -d, the delay of the input file's own name: the last "delay" that a
// number follows with "ms" right behind its digits, in either case.
void read_delay_from_name(chapter_para *para);
void print_job(const chapter_para *para);

// ---- chapter file (chapter_writer.cpp) --------------------------------------

// The chapter file in its form. Chapters are numbered from 1 across the data
// chunks of the file; an ffmeta chapter is held until its end is known, the
// next chapter of the same chunk or the end of the chunk. Every time is
// shifted by the delay; a chapter that it puts before 0 is left out.
struct chapter_writer {
    FILE *file;
    chapter_form form;
    int32_t delay_ms;
    uint64_t written;  // chapters written whole
    bool held;         // a chapter waits for its end
    uint64_t held_ms;
};

// The file has just been opened: what the form puts at its head.
void start_chapter_file(chapter_writer *writer, FILE *file, chapter_form form, int32_t delay_ms = 0);
// The time of a chapter found at found_ms from the start of its data chunk,
// the delay added; false when that lies before 0 (the chapter is left out).
bool delayed_chapter_time(const chapter_writer *writer, uint64_t found_ms, uint64_t *chapter_ms);
// A chapter at chapter_ms, its delayed time.
void write_chapter(chapter_writer *writer, uint64_t chapter_ms);
// The data chunk's audio, as far as it was read, ends at end_ms from its
// start; the delay is added here.
void end_chapter_chunk(chapter_writer *writer, uint64_t end_ms);

// A time as hours (not wrapped), minutes, seconds and milliseconds, the
// fields of the chapter lines and of the chapter file.
struct clock_time {
    int hours, minutes, seconds, millis;
};
clock_time clock_of(uint64_t ms);

// ---- core (quenlid.cpp, wave_reader.cpp, silence_scan.cpp) ---------------------

// Opens the input (standard input for "-") and the chapter file, unless that
// is the input itself, walks the RIFF WAVE chunks and scans every data chunk
// of a format that passes the format tests. Returns 1 after the whole file, 0
// after printing a failure message. Always closes and frees what it opened.
int find_silence_chapters(const chapter_para *para);

// Walks the chunks of an opened input, from its first byte, to the end of the
// file, writing the chapters to `chapter`. 1 when it got there, 0 after a
// failure message; a read error anywhere, or a file that shrank while it was
// read, is a failure, never an end.
int walk_wave_file(input_file *in, const chapter_para *para, chapter_writer *chapter);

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
