// A transport stream read once, before the passes: its packets go to the
// tables, the audio and the video by PID, the audio's frames into the frame
// store, and the delay of the audio against frame 0 of the video comes from
// the timestamps. The passes then read the frames from the store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_store.h"
#include "input_reader.h"
#include "pes_header.h"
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
    ts_audio audio;
    video_pictures video;
    // Packets that came before the audio was known, early_count bytes of them.
    unsigned char *early;
    size_t early_size, early_count;
};

// early: room for the packets before the PMT, or nullptr.
void start_transport_stream(transport_stream *ts, frame_store *store, int32_t wanted_pid, unsigned char *early,
                            size_t early_size);

// Reads the input to its end, or to a refusal; the reader's state tells
// whether it failed first.
void read_transport_stream(transport_stream *ts, input_reader *input, int packet_size);

// Milliseconds from frame 0 of the video to the first audio frame, toward
// zero; 0 without either.
int32_t transport_stream_delay(const transport_stream *ts);

// The whole reading for the core: the store made beside the file `beside`
// names, the stream read into it, and the lines of what came of it (a
// failure, or the delay). True with the store ready for the passes and
// *delay_ms set; false after the failure line, with the store closed.
bool store_transport_stream(input_reader *input, int packet_size, int32_t wanted_pid, const wchar_t *beside,
                            frame_store *store, int32_t *delay_ms);
