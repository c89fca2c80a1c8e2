// The pieces of the client table: recordings that ffmpeg makes, edits of
// their transport packets, what the clients (ffprobe, ffmpeg's decoder,
// FFMS2) list of them, and the trims that follow from those lists. Each
// function that fails throws std::runtime_error with what went wrong; the
// test reports it as a failure of its row.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// ---- recordings (recordings.cpp) ---------------------------------------------

// A stretch of audio: 2 (stereo) or 6 (5.1) channels for a number of seconds.
struct audio_segment {
    int channels;
    double seconds;
};

struct recording_plan {
    std::string codec = "mpeg2";  // mpeg2, h264-open, h264-closed, hevc
    std::string rate = "30000/1001";
    bool interlaced = false;       // MPEG-2 frame pictures of two fields
    double seconds = 10;           // of video
    std::vector<audio_segment> layout = {{2, 3}, {6, 4}, {2, 3}};
    double audio_behind = 0.1;     // seconds the audio starts after the video; below 0: before
    double ts_offset = 0;          // ffmpeg -output_ts_offset
    // A first audio stream of this layout ahead of the one above, which is
    // then the second (a:1).
    std::vector<audio_segment> first_audio;
};

// The recording as a file in dir, made on the first call and found there on
// the next (the name says everything the plan says). Needs ffmpeg.
std::string recording(const std::string &dir, const recording_plan &plan);

// The folder below root where the recordings of this build of the test
// program are kept, shared by its runs (each row runs in a process of its
// own): named after the program's time of last change, so that a rebuilt
// generator never finds the files of an older one, which are removed.
std::string recordings_dir(const std::string &root);

// The path of a tool on PATH, or "" (ffmpeg, ffprobe).
std::string tool(const std::string &name);
// Whether ffmpeg has the encoder (libx265, say).
bool ffmpeg_has_encoder(const std::string &name);

// ---- transport packet edits (ts_edits.cpp) -------------------------------------

constexpr int64_t pts_modulus = int64_t{1} << 33;

// One packet of a 188-byte stream.
struct ts_packet_view {
    int pid;
    bool unit_start;
    size_t payload;  // offset of the payload in the packet; 188 for none
};
ts_packet_view view_packet(const std::string &ts, size_t packet);

// The PIDs of the first program's streams, from its PMT: (stream_type, PID).
std::vector<std::pair<int, int>> program_streams(const std::string &ts);
int first_pid_of_type(const std::string &ts, int stream_type);  // -1: none
int video_pid_of(const std::string &ts);                         // MPEG-2, H.264 or HEVC

// Of a PID, the packet numbers where its PES packets start, and their PTS.
struct pes_start {
    size_t packet;
    int64_t pts;  // 33 bits; -1: none
};
std::vector<pes_start> pes_starts(const std::string &ts, int pid);

// The stream from the packet where the k-th PES of pid starts (decode order
// for video); with mid_pes from the packet halfway between that one and the
// next PES's start.
std::string cut_at_pes(const std::string &ts, int pid, size_t k, bool mid_pes);

// Without count packets from packet `from` on: of every PID, or (pid >= 0)
// only of that PID, counted among its own packets.
std::string without_packets(const std::string &ts, size_t from, size_t count, int pid = -1);

// The first packet whose audio PES starts at or after `seconds` past the first
// audio PTS (wrap-aware).
size_t packet_at_audio_time(const std::string &ts, int audio_pid, double seconds);

// The PTS (and DTS) of one PES rewritten in place, by delta ticks modulo
// 2^33. What the PES held: its PTS before, and its ADTS frames.
struct shifted_pes {
    int64_t pts;
    int64_t delta;
    int frames;
};
std::string with_pes_shifted(const std::string &ts, int pid, size_t pes, int64_t delta, shifted_pes *what);

// b behind a, the first packet of each PID in b marked with the
// discontinuity_indicator (an adaptation field is made room for where the
// packet has none).
std::string joined(const std::string &a, const std::string &b);

// 192-byte packets: a 4-byte arrival time stamp in front of each.
std::string as_192_byte_packets(const std::string &ts);

// ---- client listings (client_lists.cpp) -----------------------------------------

struct audio_frame {
    int64_t pts;       // 90 kHz, as ffprobe lists it
    int channels;
    int64_t ticks;     // duration in 90 kHz ticks
};
struct shown_picture {
    int64_t pts;       // 90 kHz
    int source = -1;   // the picture number in its pixels; -1: none readable
};

// The audio frames ffprobe's decoder gives of a stream ("a:0").
std::vector<audio_frame> ffprobe_audio(const std::string &file, const std::string &stream);

// The pictures of v:0 as ffprobe -show_frames lists them (at their
// best-effort timestamps, the pts unless a loss sent them back), with the numbers in
// their pixels from ffmpeg's decoder (showinfo and raw luma of one run); the
// two lists must name the same frames, else this throws.
std::vector<shown_picture> ffprobe_pictures(const std::string &file);

// What ffms_frames (FFMS2) prints of the file.
std::vector<shown_picture> ffms_pictures(const std::string &ffms_frames, const std::string &file);

// The PTS of every v:0 packet, in file order.
std::vector<int64_t> video_packet_pts(const std::string &file);

// The PID of a stream ("a:1") as ffprobe names it.
int stream_pid(const std::string &file, const std::string &stream);

// ---- the expected trims (expected_trims.cpp) ---------------------------------

struct expected_result {
    int target = 0;                      // 2 or 6
    std::vector<std::pair<int, int>> trims;  // (first, last) picture numbers
    std::string trim_text;               // trim(a,b)++trim(c,d)
    int64_t delay_ms = 0;
    size_t pictures = 0;
    size_t aac_frames = 0;               // frames of the runs with trims, less those before frame 0
};

// The trims of the target configuration's runs over the pictures, each
// picture i with pts p_i in the run where t0 <= p_i + d/2 < t1 (d: the
// picture duration, given doubled in ticks). Frames and pictures at or past
// second_part_from (pts) are a second part, with its own times.
expected_result expected_trims(const std::vector<audio_frame> &audio, const std::vector<shown_picture> &pictures,
                               int64_t twice_picture_ticks, int64_t second_part_from);
