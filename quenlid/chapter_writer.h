// The chapter file in the form of the job (-f): its head, each chapter, the
// end of each data chunk, and the clock text of the chapter lines.
#pragma once

#include <cstdint>
#include <cstdio>

#include "chapter_para.h"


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
