// The frames of a transport stream, kept between its one reading and the
// passes in a scratch store, each with its start on the stream's clock,
// and the stretches of frames lost in reception.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pes_header.h"
#include "scratch_store.h"
#include "source_frame.h"

struct frame_store {
    scratch_store records;
    bool bodies;  // whole frames are kept; else their headers alone
};

// Creates the store beside the file `beside` names; false after the line of
// what failed (nothing is open then). Without `bodies` a frame is kept as
// its header alone, all the passes look at when no AAC output is written.
bool open_frame_store(frame_store *store, const wchar_t *beside, bool bodies);

// Appends a whole frame that starts at `start`, or a count of frames lost in reception.
void store_frame(frame_store *store, const unsigned char *frame, size_t length, ts_time start);
void store_lost_frames(frame_store *store, uint32_t missing);

// Ends the writing and turns the store round for reading; false after its
// line when something could not be written.
bool finish_storing(frame_store *store);

// What reading the store back gives, one record at a time.
enum stored_record { stored_frame, stored_lost, stored_end, stored_unread };

// The next record: a frame into `frame` (header, bytes and its time; of a
// store without bodies the bytes are the header's alone), or the count of a
// stretch of lost frames into *missing.
stored_record next_stored_record(frame_store *store, source_frame *frame, uint32_t *missing);

// Where the next record lies, to come back to with seek_store; false from
// either when the scratch file cannot seek.
inline uint64_t store_position(const frame_store *store) { return store->records.reader.offset; }
bool seek_store(frame_store *store, uint64_t position);
bool rewind_store(frame_store *store);

void close_frame_store(frame_store *store);
