// The audio of a transport stream: its PES packets reassembled into the ADTS
// frames they carry, kept in the frame store on one timeline, each frame with
// its start on the stream's clock.
//
// The timeline follows the frame count from the first PES's PTS; a PTS is
// believed only with evidence. Where a PES's PTS differs from the count by
// more than half a frame, the count takes it (ahead: the frames between are
// lost; behind: nothing is) when a break of the continuity counter came just
// before it, or when the next PES's PTS goes on from it (a loss of 16
// packets leaves the counter whole); else it is damage, and the count goes
// on. A new timestamp base takes the next PTS as it comes, nothing lost.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_store.h"
#include "pes_header.h"
#include "ts_packets.h"

// Frames waiting for their place on the timeline: those before the first
// PTS, and those of a PES whose PTS waits for the next one.
constexpr size_t audio_hold_size = 65536 + longest_adts_frame;

struct ts_audio {
    frame_store *store;
    int pid;  // -1 until the PMT names it
    pid_continuity continuity;
    bool counter_broke;  // the continuity counter broke since the last PES began
    uint32_t base;       // the timestamp base the stream is in now
    // Frames stored, lost ones included.
    uint64_t frames;
    // The timeline: stored frame n starts anchor_rate-frames after anchor,
    // counted from frame anchor_frames.
    bool anchor_known;
    ts_time anchor;
    int64_t anchor_frames;
    int32_t anchor_rate;
    // A PTS that disagrees with the count, from frame suspect_frames on, held.
    bool suspect;
    ts_time suspect_time;
    int64_t suspect_frames;
    bool first_known;  // first: the start of the first frame
    ts_time first;
    size_t held, held_frames;
    // The PES being assembled, with a frame cut at the end of the PES before
    // in front of it.
    bool assembling;
    size_t pes_length;  // payload bytes the PES header declares; 0: unbounded
    size_t pes_received;
    size_t assembled;
    unsigned char pes[65536 + longest_adts_frame + 1];
    unsigned char hold[audio_hold_size];
};

void start_audio(ts_audio *audio, frame_store *store);

// From now on the audio is the stream of this PID; what was assembled of
// another goes out first.
void switch_audio_pid(ts_audio *audio, int pid);

// A packet of the audio's PID.
void read_audio_packet(ts_audio *audio, const ts_packet *packet, pts_clock *clock);

// The end of the input: the last PES goes out, and every frame held.
void end_audio(ts_audio *audio);
