// The audio of a transport stream: its PES packets reassembled into the ADTS
// frames they carry, kept in the frame store on one timeline, with the frames
// lost in reception counted from the timestamps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_store.h"
#include "pes_header.h"
#include "ts_packets.h"

struct ts_audio {
    frame_store *store;
    int pid;  // -1 until the PMT names it
    int cc;
    // Frames kept, lost ones included, and the rate in Hz of the last one.
    uint64_t frames;
    int32_t rate;
    bool anchor_known;  // anchor_pts: PTS of the last audio PES, anchor_frames frames in
    int64_t anchor_pts, anchor_frames;
    bool first_known;  // first_pts: the PTS of the first frame
    int64_t first_pts;
    // The PES being assembled, with a frame cut at the end of the PES before
    // in front of it.
    bool assembling;
    size_t pes_length;  // payload bytes the PES header declares; 0: unbounded
    size_t pes_received;
    size_t assembled;
    unsigned char pes[65536 + longest_adts_frame + 1];
};

void start_audio(ts_audio *audio, frame_store *store);

// From now on the audio is the stream of this PID; what was assembled of
// another goes out first.
void switch_audio_pid(ts_audio *audio, int pid);

// A packet of the audio's PID.
void read_audio_packet(ts_audio *audio, const ts_packet *packet, pts_clock *clock);

// The end of the input: the last PES goes out.
void end_audio(ts_audio *audio);
