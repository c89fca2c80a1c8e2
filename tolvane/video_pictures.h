// The video of a transport stream, as far as the trim numbers need it: which
// pictures the file holds, in display order, with their PTS, and which of
// them a decoder outputs. Read from the PES headers and the first headers of
// the elementary stream in each PES (MPEG-2 sequence, GOP and picture
// headers; H.264 and HEVC NAL unit headers, the H.264 sequence parameter set
// and slice header); no picture is decoded. A field pair is one picture.
//
// The pictures counted (every picture whose PES starts in the file, or those
// the decoder outputs) go into the picture store in display order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pes_header.h"
#include "picture_store.h"
#include "ts_packets.h"

// Pictures waiting to be put in display order: more than any decoder's reorder delay.
constexpr int reorder_depth = 16;

// What the first headers of an access unit say.
struct coded_picture {
    ts_time pts;
    bool pts_known;
    bool intra;          // an I picture (MPEG-2, H.264) or IRAP (HEVC)
    bool bidirectional;  // MPEG-2 B picture
    bool closed_gop;     // MPEG-2: the GOP header before it says closed, or broken link
    bool idr;            // H.264 IDR; HEVC IDR or BLA
    bool recovery_point; // H.264: a recovery point SEI came with it
    bool skipped_leading;  // HEVC RASL
    int field;           // 0: a frame; 1 top, 2 bottom field
    uint32_t frame_num;  // H.264, to pair fields
};

struct video_pictures {
    int pid;  // -1 until the PMT names it
    pid_continuity continuity;
    unsigned stream_type;
    bool count_all;  // every picture; else those the decoder outputs
    picture_store *store;
    uint32_t base;   // the timestamp base the stream is in now
    // The access unit whose headers are being read.
    bool reading_unit;
    bool picture_found;  // its picture header or slice came
    coded_picture picture;
    unsigned char unit[96];  // the first bytes of a NAL unit or header behind a start code
    int unit_filled;         // -1: looking for a start code
    int zeros;
    size_t scanned;  // bytes of the PES looked at
    // The stream's headers.
    int frame_rate_code;  // MPEG-2 sequence header, 0 until one came
    bool gop_closed;
    bool sps_known, frame_mbs_only, separate_colour_plane;
    int log2_max_frame_num;
    // Pairing fields, and what the decoder has so far.
    bool open_field;
    coded_picture field_pair;
    bool synced;         // MPEG-2 after an I picture; H.264 recovered; HEVC after an IRAP
    int references;      // MPEG-2 I and P pictures since the sync
    bool skip_leading;   // HEVC: the RASL pictures of this IRAP are not output
    ts_time sync_pts;    // H.264: the first picture output; those it leads are not
    bool last_known;     // the last picture's PTS, in decode order
    ts_time last_pts;
    // MPEG-2, the pictures the decoder outputs: the reference picture it holds back.
    bool reference_held;
    ts_time held_reference;
    // Display order, and the most common step between PTS.
    ts_time waiting[reorder_depth];
    int waiting_count;
    bool shown_known;
    ts_time last_shown;
    int64_t steps[8];
    uint64_t step_counts[8];
};

void start_video(video_pictures *video, picture_store *store, bool count_all);

// The video is the stream of this PID and stream_type.
void choose_video(video_pictures *video, int pid, unsigned stream_type);

inline bool wants_video_packet(const video_pictures *video, int pid) { return pid == video->pid; }

// A packet of the video's PID.
void read_video_packet(video_pictures *video, const ts_packet *packet, pts_clock *clock);

// Most packets of the video lie inside a PES whose picture's headers are
// read already: they are not marked damaged, start no PES, have a payload
// and no adaptation field (so no flag); only their continuity counter
// counts. Passes over those among the packets from `at` on, `step` bytes
// apart, up to `count`, and returns where the first other one stands.
inline size_t pass_video_packets(video_pictures *video, const unsigned char *packets, size_t at, size_t count,
                                 size_t step) {
    if (video->reading_unit || video->pid < 0) return at;
    // Of the first four bytes: the sync byte; no error, no unit start, the PID
    // (the priority bit is free); payload and no adaptation field.
    const uint32_t mask = 0x30FFDFFF;
    const uint32_t want = uint32_t{ts_sync_byte} | uint32_t(video->pid >> 8) << 8 | uint32_t(video->pid & 0xFF) << 16 |
                          uint32_t{0x10} << 24;
    const size_t first = at;
    while (at < count && (packet_word(packets + at * step) & mask) == want) ++at;
    if (at > first) {
        // The payload is not kept: a packet that repeats one of these has its
        // flags, and passes here too, so one read in full with the same
        // counter follows a loss.
        video->continuity.cc = packets[(at - 1) * step + 3] & 0x0F;
        video->continuity.payload_size = 0;
    }
    return at;
}

// The end of the input: the last pictures go into the store, and the
// store learns how long a picture is shown.
void end_video(video_pictures *video);
