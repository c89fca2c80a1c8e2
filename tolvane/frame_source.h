// What both passes read: the frames of the input on the stream's timeline,
// from an ADTS stream or from the store of a transport stream's frames,
// without knowing which. The source counts the timeline, lost frames
// included, and in the pass that reports them prints a line for each damaged
// stretch skipped and each stretch of frames lost.
#pragma once

#include <cstdint>

#include "adts_source.h"
#include "frame_store.h"
#include "source_frame.h"

enum source_kind { source_adts, source_stored };

struct frame_source {
    source_kind kind;
    adts_source adts;    // source_adts
    frame_store *store;  // source_stored
    int32_t delay_ms;    // every time is shifted by it: of the name, or of a TS
    bool report_losses;  // this pass prints the damage and loss lines
    uint64_t frames;     // this pass's position on the timeline
    unsigned rate_index; // sampling_frequency_index of the frame handed out last
    // Where the record of the frame handed out last begins in the store, and
    // the timeline before it.
    uint64_t last_position;
    uint64_t frames_before_last;
    unsigned rate_before_last;
};

void start_adts_source(frame_source *source, input_reader *reader, bool resync, int32_t delay_ms);
void start_stored_source(frame_source *source, frame_store *store, int32_t delay_ms);

// A pass: the timeline from 0 again.
void start_source_pass(frame_source *source, bool report_losses);

// The next frame; with frame_ok, frame_end and frame_unread, lost_frames
// says how many frames were lost in reception before it (the timeline
// counts them).
frame_result next_frame(frame_source *source, source_frame *frame);

// Back to the first frame; false when the input cannot seek (a pipe).
bool rewind_source(frame_source *source);

// The frame handed out last, to be handed out again from return_to_mark:
// a look ahead in a store, with the lines of losses left to the pass.
struct source_mark {
    uint64_t position;
    uint64_t frames;
    unsigned rate_index;
    bool report_losses;
};

source_mark mark_last_frame(frame_source *source);
// False when the store cannot seek.
bool return_to_mark(frame_source *source, const source_mark *mark);

// The line for an input that cannot be read a second time, without -t.
extern const wchar_t cannot_rewind_line[];
