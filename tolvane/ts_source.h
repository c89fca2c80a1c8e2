// A transport stream read once, before the passes: its packets go to the
// tables, the audio and the video by PID, the audio's frames into the frame
// store and the pictures counted into the picture store, and the delay of
// the audio against frame 0 of the video comes from the timestamps. The
// passes then read the frames, and the extraction the pictures, from the stores.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_store.h"
#include "input_reader.h"
#include "pes_header.h"
#include "picture_store.h"
#include "ts_audio.h"
#include "ts_packets.h"
#include "ts_tables.h"
#include "video_pictures.h"

enum ts_refusal { ts_read_on, ts_refused_latm, ts_refused_no_adts };

struct transport_stream {
    int32_t wanted_pid;  // -p, or -1 for the program's first ADTS stream
    ts_refusal refusal;
    int refused_pid;     // the PID the refusal names; -1: none
    ts_tables tables;
    pts_clock clock;     // of audio and video alike
    // The timestamp base now. Each stream carries its own flag at a
    // discontinuity: the first flag starts the next base for all, and the
    // other streams' flags there only answer it.
    uint32_t base;
    uint32_t audio_flag_base, video_flag_base;
    ts_audio audio;
    video_pictures video;
    // Packets that came before the audio was known, early_count bytes of them.
    unsigned char *early;
    size_t early_size, early_count;
};

// Packets kept before the PMT that names the audio: broadcasts repeat it
// every tenth of a second, and a stream without one this far is no program.
constexpr size_t early_packets_size = size_t{8} << 20;

// early: room for the packets before the PMT, or nullptr. count_all: the
// picture store gets every picture, else those a decoder outputs.
void start_transport_stream(transport_stream *ts, frame_store *frames, picture_store *pictures, bool count_all,
                            int32_t wanted_pid, unsigned char *early, size_t early_size);

// Reads the input to its end, or to a refusal; the reader's state tells
// whether it failed first.
void read_transport_stream(transport_stream *ts, input_reader *input, int packet_size);

// Milliseconds from frame 0 of the video to the first audio frame, toward
// zero; 0 without either.
int32_t transport_stream_delay(const transport_stream *ts);

// What the reading leaves for the passes.
struct stored_stream {
    frame_store frames;
    picture_store pictures;  // no picture: a transport stream without video
    int32_t delay_ms;
};

// The whole reading for the core: the stores made beside the file `beside`
// names, the stream read into them, and the lines of what came of it (a
// failure, or the delay and the pictures). True with the stores ready for
// the passes; false after the failure line, with them closed.
// bodies: the frames are kept whole, for an AAC output; else their headers.
bool store_transport_stream(input_reader *input, int packet_size, int32_t wanted_pid, bool count_all, bool bodies,
                            const wchar_t *beside, stored_stream *stored);

void close_stored_stream(stored_stream *stored);
