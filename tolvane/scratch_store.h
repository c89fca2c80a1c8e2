// Records kept between a transport stream's one reading and the passes, in
// a scratch file that no name reaches (see create_scratch_file): appended
// through a stream buffer while the stream is read, then read back through
// the same buffer, as often as a pass needs, from the start or from a place
// read before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input_reader.h"
#include "platform.h"

struct scratch_store {
    input_file file;
    unsigned char *room;  // a stream buffer: for writing, then for reading back
    size_t filled;
    bool write_failed;
    input_reader reader;
};

// Creates the store beside the file `beside` names; false after the line of
// what failed, memory or the scratch file (nothing is open then).
bool open_scratch_store(scratch_store *store, const wchar_t *beside);

void append_to_store(scratch_store *store, const unsigned char *bytes, size_t count);

// Ends the writing and turns the store round for reading from its start;
// false after its line when something could not be written.
bool finish_scratch_store(scratch_store *store);

inline input_reader *store_reader(scratch_store *store) { return &store->reader; }

void close_scratch_store(scratch_store *store);

// Numbers in the records: `bytes` bytes, most significant first.
inline void put_big_endian(unsigned char *at, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<unsigned char>(value);
}

inline uint64_t get_big_endian(const unsigned char *at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | at[i];
    return value;
}
