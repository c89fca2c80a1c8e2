// Reading the input in blocks; see input_reader.h.
#include "input_reader.h"

#include <cstring>

namespace {

constexpr size_t read_alignment = 4096;

}  // namespace

void start_reader(input_reader *reader, input_file *file, unsigned char *room, size_t capacity) {
    *reader = {file, room, capacity, room, 0, 0, read_ok, 0};
}

void start_memory_reader(input_reader *reader, const unsigned char *bytes, size_t count, read_status at_end) {
    *reader = {nullptr, nullptr, count, bytes, 0, count, at_end, 0};
}

// The bytes ahead move to the front of the buffer, just before a page
// boundary, and the rest of it is filled in one read from there: the
// kernel copies into a page-aligned place several times faster on some
// processors, and a read is as large as the buffer allows.
size_t bytes_ahead(input_reader *reader, size_t need) {
    const size_t have = reader->filled - reader->at;
    if (have >= need || reader->state != read_ok) return have;
    size_t lead = (have + read_alignment - 1) / read_alignment * read_alignment - have;
    if (lead + need > reader->capacity) lead = 0;
    std::memmove(reader->room + lead, reader->room + reader->at, have);
    reader->at = lead;
    reader->filled = lead + have;
    size_t got = 0;
    reader->state = read_input(reader->file, reader->room + reader->filled, reader->capacity - reader->filled, &got);
    reader->filled += got;
    return reader->filled - reader->at;
}

void take_bytes(input_reader *reader, size_t count) {
    reader->at += count;
    reader->offset += count;
}

bool rewind_reader(input_reader *reader) {
    if (reader->file != nullptr && !rewind_input(reader->file)) return false;
    reader->at = 0;
    reader->offset = 0;
    if (reader->file != nullptr) {
        reader->filled = 0;
        reader->state = read_ok;
    }
    return true;
}

bool seek_reader(input_reader *reader, uint64_t offset) {
    const uint64_t window_start = reader->offset - reader->at;
    if (offset >= window_start && offset - window_start <= reader->filled) {
        reader->at = static_cast<size_t>(offset - window_start);
        reader->offset = offset;
        return true;
    }
    if (reader->file == nullptr || !seek_input(reader->file, offset)) return false;
    reader->at = 0;
    reader->filled = 0;
    reader->offset = offset;
    reader->state = read_ok;
    return true;
}
