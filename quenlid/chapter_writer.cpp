// The chapter file in the form of the job (-f): what each form writes when
// the file is opened, for each chapter and at the end of each data chunk.
// Every form is plain ASCII text in a text stream, so lines end as the
// platform's text files do.
#include "chapter_writer.h"

#include <cinttypes>

namespace {

void write_clock(FILE *file, uint64_t ms) {
    const clock_time clock = clock_of(ms);
    std::fprintf(file, "%02d:%02d:%02d.%03d", clock.hours, clock.minutes, clock.seconds,
                 clock.millis);
}

// plain: 00:00:01.381
void write_plain_chapter(FILE *file, uint64_t chapter_ms) {
    write_clock(file, chapter_ms);
    std::fputc('\n', file);
}

// ogm, numbered from 01 with at least two digits:
// CHAPTER01=00:00:01.381
// CHAPTER01NAME=Chapter 01
void write_ogm_chapter(FILE *file, uint64_t number, uint64_t chapter_ms) {
    std::fprintf(file, "CHAPTER%02" PRIu64 "=", number);
    write_clock(file, chapter_ms);
    std::fprintf(file, "\nCHAPTER%02" PRIu64 "NAME=Chapter %02" PRIu64 "\n", number, number);
}

// ffmeta, under the ";FFMETADATA1" head, in milliseconds:
// [CHAPTER]
// TIMEBASE=1/1000
// START=1381
// END=3598
// title=Chapter 01
void write_ffmeta_chapter(FILE *file, uint64_t number, uint64_t start_ms, uint64_t end_ms) {
    std::fprintf(file,
                 "[CHAPTER]\nTIMEBASE=1/1000\nSTART=%" PRIu64 "\nEND=%" PRIu64
                 "\ntitle=Chapter %02" PRIu64 "\n",
                 start_ms, end_ms, number);
}

// The held ffmeta chapter, now that its end is known.
void write_held_chapter(chapter_writer *writer, uint64_t end_ms) {
    if (!writer->held) return;
    write_ffmeta_chapter(writer->file, ++writer->written, writer->held_ms, end_ms);
    writer->held = false;
}

}  // namespace

clock_time clock_of(uint64_t ms) {
    return {static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
            static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000)};
}

// An ffmeta file with no chapter is still one that ffmpeg reads.
void start_chapter_file(chapter_writer *writer, FILE *file, chapter_form form, int32_t delay_ms) {
    *writer = chapter_writer{file, form, delay_ms, 0, false, 0};
    if (form == ffmeta_chapters) std::fputs(";FFMETADATA1\n", file);
}

bool delayed_chapter_time(const chapter_writer *writer, uint64_t found_ms, uint64_t *chapter_ms) {
    const int64_t delayed = static_cast<int64_t>(found_ms) + writer->delay_ms;
    if (delayed < 0) return false;
    *chapter_ms = static_cast<uint64_t>(delayed);
    return true;
}

void write_chapter(chapter_writer *writer, uint64_t chapter_ms) {
    switch (writer->form) {
    case ogm_chapters: write_ogm_chapter(writer->file, ++writer->written, chapter_ms); break;
    case ffmeta_chapters:
        // The next chapter of the chunk ends the one before it.
        write_held_chapter(writer, chapter_ms);
        writer->held = true;
        writer->held_ms = chapter_ms;
        break;
    default:  // plain; the job setup lets no unknown form through
        write_plain_chapter(writer->file, chapter_ms);
        ++writer->written;
        break;
    }
}

// Only ffmeta holds a chapter. Times count from each chunk's start, so the
// last chapter of a chunk ends with the chunk. A chapter is held only when
// its time, and so the chunk's end, with the delay is not before 0.
void end_chapter_chunk(chapter_writer *writer, uint64_t end_ms) {
    write_held_chapter(writer, static_cast<uint64_t>(static_cast<int64_t>(end_ms) + writer->delay_ms));
}
