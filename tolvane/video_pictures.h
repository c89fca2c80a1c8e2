// The video of a transport stream, as far as the trim numbers need it: frame
// 0, the earliest picture (in display order) from the first point where a
// decoder can start up to the next one. Read from the PES headers and the
// elementary stream's own headers; no picture is decoded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pes_header.h"
#include "ts_packets.h"

struct video_pictures {
    int pid;  // -1 until the PMT names it
    int cc;
    unsigned stream_type;
    bool done;      // the next decoder start point has been seen: frame 0 is final
    bool scanning;  // looking for the first picture of the current PES
    bool picture_pts_known;
    int64_t picture_pts;
    bool frame0_known;
    int64_t frame0_pts;
    unsigned char unit[16];  // the first bytes of a unit behind a start code
    int unit_filled;         // -1: looking for a start code
    int zeros;
};

void start_video(video_pictures *video);

// The video is the stream of this PID and stream_type.
void choose_video(video_pictures *video, int pid, unsigned stream_type);

// Whether packets of this PID are still of use.
inline bool wants_video_packet(const video_pictures *video, int pid) { return pid == video->pid && !video->done; }

// A packet of the video's PID.
void read_video_packet(video_pictures *video, const ts_packet *packet, pts_clock *clock);
