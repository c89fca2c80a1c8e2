// A frame as a source hands it to the passes, and the ways the handing ends.
#pragma once

#include <cstdint>

#include "adts_header.h"
#include "pes_header.h"

struct source_frame {
    adts_header header;
    const unsigned char *bytes;  // the whole frame, header first; good until the next is asked for
    uint64_t start;              // frames before it on the stream's timeline, lost ones included
    ts_time time;                // of a transport stream's frame: its start on the stream's clock
    uint64_t lost_frames;        // frames lost in reception just before it (or before the end)
    uint64_t skipped_bytes;      // damaged bytes passed over just before it (or before the end), -r
    uint64_t skipped_from;       // where in the input those began
    bool last_frame_cut;         // those were a last frame that the end of the input cut short
};

// frame_broken: a header that fails the test where a frame should begin.
// frame_short: the input ends or fails inside a frame; its header is decoded.
// frame_unread: the input failed where a frame should begin. With -r neither
// frame_broken nor frame_short comes.
enum frame_result { frame_ok, frame_end, frame_broken, frame_short, frame_unread };

// The lines both passes print for what the sources give: a header that
// fails the test; and the first pass's failed read, which the reading of a
// transport stream prints too (the extraction's own line differs from it on
// purpose: "から", "からの").
extern const wchar_t broken_header_line[];
extern const wchar_t first_pass_read_failed_line[];
