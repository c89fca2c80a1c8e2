// The input read in large blocks into one buffer, where the layers above look
// at the bytes as they lie: a frame or a packet is never copied out of it.
// Serves a file or pipe (through the platform's read), the scratch file of
// a transport stream's frames, and bytes held in memory (the fuzz targets
// and the unit tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

struct input_reader {
    input_file *file;           // nullptr: the bytes were handed over in memory
    unsigned char *room;        // the buffer that reads from the file fill
    size_t capacity;
    const unsigned char *data;  // the bytes at hand: room, or the memory
    size_t at, filled;          // data[at..filled) is read and not yet taken
    read_status state;          // read_ok while more may come; else how the input stopped
    uint64_t offset;            // where data[at] lies in the input
};

// Reads `file` through `room`, a buffer of `capacity` bytes.
void start_reader(input_reader *reader, input_file *file, unsigned char *room, size_t capacity);

// Hands over `count` bytes at `bytes`, followed by `at_end`: read_end, or
// read_failed for an input whose next read would fail.
void start_memory_reader(input_reader *reader, const unsigned char *bytes, size_t count, read_status at_end);

// Makes `need` bytes (at most the capacity) ready at reader_bytes, unless the
// input stops first; returns how many are ready, which may be more.
size_t bytes_ahead(input_reader *reader, size_t need);

inline const unsigned char *reader_bytes(const input_reader *reader) { return reader->data + reader->at; }

// Passes over `count` of the bytes ahead.
void take_bytes(input_reader *reader, size_t count);

// Whether the input stopped with a failure, not at its end.
inline bool reader_failed(const input_reader *reader) { return reader->state == read_failed; }

// Back to the first byte, with nothing read ahead; false when the input
// cannot seek (a pipe).
bool rewind_reader(input_reader *reader);

// Back to `offset`, a place read before: within the bytes still at hand
// without a read; else the input seeks. False when it cannot.
bool seek_reader(input_reader *reader, uint64_t offset);
