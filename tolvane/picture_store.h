// The pictures of a transport stream's video that the trim numbers count,
// in display order, kept between the stream's one reading and the
// extraction in a scratch store: picture i is frame i of the trims.
#pragma once

#include <cstdint>

#include "pes_header.h"
#include "scratch_store.h"

struct picture_store {
    scratch_store records;
    uint64_t count;          // pictures stored
    ts_time first;           // frame 0's PTS, when count > 0
    int64_t duration_eighths;  // how long a picture is shown, in eighths of a tick
};

// Creates the store beside the file `beside` names; false after the line of
// what failed (nothing is open then).
bool open_picture_store(picture_store *store, const wchar_t *beside);

void store_picture(picture_store *store, ts_time pts);

// Ends the writing and turns the store round for reading; false after its
// line when something could not be written.
bool finish_picture_store(picture_store *store);

// The next picture's PTS; read_end after the last, read_failed when the
// scratch file fails.
read_status next_stored_picture(picture_store *store, ts_time *pts);

bool rewind_picture_store(picture_store *store);

void close_picture_store(picture_store *store);
