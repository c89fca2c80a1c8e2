// Job record of tolvane and the pieces of the program that main, the tests
// and the fuzzer reach. Sections follow tolvane.cpp; what differs between
// Linux and Windows is in platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform.h"

// Every text from the command line lives in a field of this many wide
// characters: at most 1023 characters and the terminator.
constexpr int text_field_size = 1024;

struct tlv_para {
    wchar_t in_name[text_field_size];    // input ADTS AAC file
    wchar_t trim_name[text_field_size];  // trim text output (the -o base until names are made)
    wchar_t aac_name[text_field_size];   // AAC output
    wchar_t trim_s[text_field_size];     // written behind the first frame number of each trim
    wchar_t trim_e[text_field_size];     // written behind the last frame number of each trim
    int32_t aac_out;                     // 1: also write the AAC output
    int32_t channel;                     // target channel_configuration 0..8; -1: survey picks it
    int32_t delay_ms;                    // delay read from the input name, may be negative
    int32_t resync;                      // 1: skip damaged stretches of the stream (-r)
};

// ---- command line and job setup --------------------------------------------

// A number as a 32-bit long holds it: beyond the range, the range's limit.
int32_t clamp_to_int32(long value);

// The help text; ends the process with status 1.
[[noreturn]] void usage();
void tlv_para_init(tlv_para *para);
// Reads the options of the command line given to start_options.
void read_options(tlv_para *para);
// Ends the process with status 1 after its line when the job cannot run.
void validate_job(const tlv_para *para);
// Makes trim_name and aac_name from the -o base or from the input name.
void derive_output_names(tlv_para *para);
// Reads "delay<number>ms" out of the input name into delay_ms, printing the
// delay lines.
void read_delay_from_name(tlv_para *para);
void print_job(const tlv_para *para);

// ---- ADTS header and frame walk --------------------------------------------

struct clock_fields {
    int hours, minutes, seconds, millis;
};

// Clock text fields of a millisecond time taken as signed 32 bits; hours wrap at 60.
clock_fields clock_of(int32_t ms);

// The sampling rate in Hz of a sampling_frequency_index; 12 to 15 are 48000.
int32_t rate_hz(unsigned sampling_frequency_index);

// Milliseconds of n frames of 1024 samples at the exact rate of the given
// index, rounded down.
uint64_t frames_to_ms(uint64_t n, unsigned sampling_frequency_index);

constexpr int adts_header_size = 7;

struct adts_header {
    unsigned sampling_frequency_index;
    unsigned channel_configuration;
    unsigned aac_frame_length;
};

enum header_result { header_ok, header_end, header_broken };

// Decodes the seven header bytes. A bad syncword or a frame length below the
// header's own size is a broken header.
header_result decode_adts_header(const unsigned char *bytes, adts_header *header);

// Reads a 7-byte header into frame[0..6] and decodes it. Fewer than 7 bytes
// end the walk.
header_result read_adts_header(FILE *in, unsigned char *frame, adts_header *header);

// Reads the rest of the frame into frame[7..]. False when it comes up short.
bool read_adts_body(FILE *in, unsigned char *frame, unsigned aac_frame_length);

// ---- transport stream -------------------------------------------------------

// Packets of 188 bytes, or of 192 with a 4-byte prefix before each.
constexpr int ts_packet_size = 188;
constexpr int m2ts_packet_size = 192;

// 188 or 192 when the bytes begin with transport stream packets, else 0.
int transport_packet_size(const unsigned char *bytes, size_t count);

// In the file of frames that the passes walk, frames lost in reception stand
// as a record of this size: a zero byte (no ADTS header begins so), then how
// many frames are missing, 32 bits, most significant byte first, then zeros.
constexpr int gap_record_size = 7;

// True for a gap record, with its count of missing frames.
bool read_gap_record(const unsigned char *bytes, uint32_t *missing);

enum ts_refusal { ts_read_on, ts_refused_latm, ts_refused_no_adts };
enum pes_assembly { pes_waiting, pes_assembling };

// A PAT or PMT section as it comes in over packets; 1024 bytes at most.
struct ts_section {
    unsigned char bytes[1024 + ts_packet_size];
    size_t filled;
    bool collecting;
};

struct ts_reader {
    FILE *out;            // the audio's frames and gap records
    int32_t wanted_pid;   // -p, or -1 for the program's first ADTS stream
    ts_refusal refusal;
    bool write_failed;
    ts_section pat, pmt;
    int pmt_pid, pmt_version;
    int audio_pid, audio_cc;
    int video_pid, video_cc;
    unsigned video_type;  // stream_type of the video
    bool pts_seen;        // last_pts: the last PTS read, unwrapped
    int64_t last_pts;
    // Audio: frames written, lost ones included; the PES being assembled,
    // with a frame cut at the end of the PES before in front of it.
    uint64_t frames;
    uint64_t gaps;
    int32_t rate;         // Hz, of the last frame written
    bool anchor_known;    // anchor_pts: PTS of the last audio PES, anchor_frames frames in
    int64_t anchor_pts, anchor_frames;
    bool first_audio_known;
    int64_t first_audio_pts;
    pes_assembly pes_state;
    size_t pes_length;    // payload bytes the PES header declares; 0: unbounded
    size_t pes_received;
    size_t assembled;
    unsigned char pes[65536 + 8192];
    // Video: frame 0 is the earliest picture from the first decoder start
    // point up to the next one.
    bool video_done, video_scanning;
    bool picture_pts_known;
    int64_t picture_pts;
    bool frame0_known;
    int64_t frame0_pts;
    unsigned char unit[16];  // the first bytes of a unit behind a start code
    int unit_filled;         // -1: looking for a start code
    int zeros;
};

void start_transport_stream(ts_reader *ts, FILE *out, int32_t wanted_pid);
// One 188-byte packet.
void read_transport_packet(ts_reader *ts, const unsigned char *packet);
// The end of the input: the last PES goes out.
void end_transport_stream(ts_reader *ts);

// Reads the input to its end, or to a refusal, a block at a time; the first
// `filled` bytes of the block have been read already. False on a read error.
bool read_transport_stream(FILE *in, unsigned char *block, size_t block_size, size_t filled,
                           int packet_size, ts_reader *ts);

// Milliseconds from frame 0 of the video to the first audio frame, toward
// zero; 0 without either.
int32_t transport_stream_delay(const ts_reader *ts);

// ---- extraction pass and trim writer ---------------------------------------

struct delay_skip {
    int64_t skip_frames;  // leading frames to drop
    int32_t carry;        // residual in milliseconds
};

// Turns a negative delay into whole frames to drop and a residual, at a rate in Hz.
delay_skip absorb_negative_delay(int32_t delay_ms, int32_t rate);

struct run_numbers {
    int64_t start_ms;
    uint64_t length_ms;
    int64_t video_start;
    int64_t video_end;
    int32_t carry;  // carry after this run
};

// Times and trim frame numbers of a run of frames [run_start, frame_count) at
// a rate in Hz. carry is the remainder carried in; it is only advanced with aac_out.
run_numbers measure_run(int64_t run_start, uint64_t frame_count, int32_t rate, int32_t delay_ms,
                        int32_t carry, bool aac_out);

// ---- the core ----------------------------------------------------------------

// Walks the input, writes the outputs. 1 done, 0 after a failure message.
int tolvane(tlv_para *para);
