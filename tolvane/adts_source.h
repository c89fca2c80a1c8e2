// An ADTS stream, file or pipe, as a source of frames: frames back to back
// from the first byte, or with -r every damaged stretch passed over.
#pragma once

#include "input_reader.h"
#include "source_frame.h"

struct adts_source {
    input_reader *reader;
    bool resync;  // -r: pass over damage instead of failing at it
};

// The next frame. Fills the header, the bytes and what was skipped before
// it; the timeline is the caller's.
frame_result next_adts_frame(adts_source *source, source_frame *frame);
