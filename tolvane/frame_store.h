// The frames of a transport stream, kept between its one reading and the
// passes: in a scratch file that no name reaches (see create_scratch_file),
// written once, then read back by each pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input_reader.h"
#include "platform.h"
#include "source_frame.h"

struct frame_store {
    input_file file;
    unsigned char *out;  // a stream buffer: what is written goes out through it, then is read back
    size_t out_filled;
    bool write_failed;
    input_reader reader;  // reading back
};

// Creates the store beside the file `beside` names; false after the line of
// what failed, memory or the scratch file (nothing is open then).
bool open_frame_store(frame_store *store, const wchar_t *beside);

// Appends a whole frame, or a count of frames lost in reception.
void store_frame(frame_store *store, const unsigned char *frame, size_t length);
void store_lost_frames(frame_store *store, uint32_t missing);

// Ends the writing and turns the store round for reading, through the same
// buffer; false after its line when something could not be written.
bool finish_storing(frame_store *store);

// What reading the store back gives, one record at a time.
enum stored_record { stored_frame, stored_lost, stored_end, stored_unread };

// The next record: a frame into `frame` (header and bytes), or the count of
// a stretch of lost frames into *missing.
stored_record next_stored_record(frame_store *store, source_frame *frame, uint32_t *missing);

// Back to the first record; false when the scratch file cannot seek.
bool rewind_store(frame_store *store);

void close_frame_store(frame_store *store);
