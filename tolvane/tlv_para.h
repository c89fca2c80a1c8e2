// tolvane: splits an ADTS AAC stream by channel configuration into trim text
// for a video editing script, and optionally into an AAC file of the target
// configuration's frames. The job record and the functions that main, the
// tests and the fuzzer call; what differs between Linux and Windows is in
// platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform.h"

// A video rate as `frames` frames in `ms` milliseconds, in lowest terms: 30 in
// 1001 for 30000/1001 frames per second.
struct video_rate {
    int64_t frames;
    int64_t ms;
};

// The form of the trim text (-f), chosen when the job is set up.
enum trim_form { trim_form_unknown, trim_form_avs, trim_form_vpy };

// The job, filled by main and only read by the core.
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
    int32_t pid;                         // PID of the audio in a transport stream; -1: the first
    trim_form form;                      // the form of the trim text (-f)
    video_rate video;                    // the trim numbers count in it (-v); 0 frames: not a rate
};

// ---- command line and job setup (job_setup.cpp) -----------------------------

// The help text; ends the process with status 1.
[[noreturn]] void usage();
void tlv_para_init(tlv_para *para);
// Reads the options of the command line given to start_options.
void read_options(tlv_para *para);
// The rate of a -v text, "N" or "N/D" frames per second in decimal digits,
// each 1 to 1000000, in lowest terms; 0 frames for any other text.
video_rate video_rate_of(const wchar_t *text);
// Ends the process with status 1 after its line when the job cannot run.
void validate_job(const tlv_para *para);
// Makes trim_name and aac_name from the -o base or from the input name.
void derive_output_names(tlv_para *para);
// Reads "delay<number>ms" out of the input name into delay_ms, printing the
// delay lines; not for a transport stream.
void read_delay_from_name(tlv_para *para);
void print_job(const tlv_para *para);

// ---- ADTS header and frame walk (adts_reader.cpp) ---------------------------

struct clock_fields {
    int hours, minutes, seconds, millis;
};

// Clock text fields of a millisecond time taken as signed 32 bits; hours wrap at 60.
clock_fields clock_of(int32_t ms);

// The low 32 bits of a time, as signed: what the clock text shows of it.
int32_t low_32_bits(uint64_t value);

// The sampling rate in Hz of a sampling_frequency_index; 12 to 15 are 48000.
int32_t rate_hz(unsigned sampling_frequency_index);

// Milliseconds of n frames of 1024 samples at a rate in Hz, or at the exact
// rate of a sampling_frequency_index, rounded down.
uint64_t frames_to_ms_at(uint64_t n, int32_t rate);
uint64_t frames_to_ms(uint64_t n, unsigned sampling_frequency_index);

// The stream time of a position n frames in, shifted by the delay of the name:
// where a change of configuration there is shown.
uint64_t stream_ms(uint64_t n, unsigned sampling_frequency_index, int32_t delay_ms);

constexpr int adts_header_size = 7;
constexpr int frame_buffer_size = 8192;  // the largest 13-bit frame length fits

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

// Both passes report a header that fails the test alike.
extern const wchar_t broken_header_line[];

// The first pass over the input fails a read with this line; the
// extraction's own line differs from it on purpose ("から", "からの").
extern const wchar_t survey_read_failed_line[];

// The window through which the walk looks ahead with -r: the longest frame
// and the header behind it, twice over.
constexpr size_t resync_window_size = 4 * frame_buffer_size;

// One walk over the input, frame by frame, for both passes.
struct frame_walk {
    FILE *in;
    unsigned char *frame;   // the frame buffer: a whole frame from byte 0
    const tlv_para *para;   // -r
    int32_t delay_ms;       // the delay every time is shifted by: of the name, or of a TS
    bool frames_file;       // the input is the frames of a TS: whole frames and gap records
    uint32_t gap_frames;    // frames missing at a gap record
    bool report_damage;     // this pass prints a line for each damaged place
    uint64_t frames_read;   // frames handed out so far
    unsigned rate_index;    // sampling_frequency_index of the last frame handed out
    // -r: window[at..filled) holds the input from byte `offset` on.
    unsigned char window[resync_window_size];
    size_t at, filled;
    uint64_t offset;
    bool input_ended;
    bool read_failed;  // -r: the window's last fill met a read error
};

// frame_unread: a read error that is not the end of the input, in either
// mode: the pass fails, as for a frame cut short. frame_gap: frames lost in
// the reception of a TS, gap_frames of them.
enum frame_result { frame_ok, frame_end, frame_broken, frame_short, frame_unread, frame_gap };

// A walk of the input opened for the job; its first pass reports damage.
void start_walk(frame_walk *walk, FILE *in, unsigned char *frame, const tlv_para *para);

// A pass: frames counted from 0 again.
void start_pass(frame_walk *walk, bool report_damage);

// Back to the first byte of the input, with nothing read ahead; false when
// the input cannot seek (a pipe).
bool rewind_walk(frame_walk *walk);

// The first bytes of a pipe, read to see whether it is a TS and not one,
// nor ADTS (which starts with 0xFF): -r skips them as damage, and without
// it the first header is broken.
void start_walk_behind(frame_walk *walk, const unsigned char *bytes, size_t count);

// The next frame, whole in the frame buffer. frame_short comes with the
// header decoded; with -r neither frame_broken nor frame_short comes.
frame_result next_frame(frame_walk *walk, adts_header *header);

// ---- transport stream (transport_stream.cpp) --------------------------------

// Packets of 188 bytes, or of 192 with a 4-byte prefix before each; the
// first bytes of three of the larger ones tell a TS.
constexpr int ts_packet_size = 188;
constexpr int m2ts_packet_size = 192;
constexpr size_t ts_sniff_size = 3 * m2ts_packet_size;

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
    int refused_pid;      // the PID the refusal names; -1: none
    bool write_failed;
    ts_section pat, pmt;
    int pmt_pid, pmt_version;
    // Packets that came before the audio was known, early_count bytes of them.
    unsigned char *early;
    size_t early_size, early_count;
    int audio_pid, audio_cc;
    int video_pid, video_cc;
    unsigned video_type;  // stream_type of the video
    bool pts_seen;        // last_pts: the last PTS read, unwrapped
    int64_t last_pts;
    // Audio: frames written, lost ones included; the PES being assembled,
    // with a frame cut at the end of the PES before in front of it.
    uint64_t frames;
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

// early: room for the packets before the PMT, or nullptr.
void start_transport_stream(ts_reader *ts, FILE *out, int32_t wanted_pid, unsigned char *early,
                            size_t early_size);
// One 188-byte packet.
void read_transport_packet(ts_reader *ts, const unsigned char *packet);
// The end of the input: the last PES goes out.
void end_transport_stream(ts_reader *ts);

// Reads the input to its end, or to a refusal: the `count` bytes of `start`
// that have been read from it already, then a block at a time. False after a
// read error that is not the end of the input (the frames before it written).
bool read_transport_stream(FILE *in, const unsigned char *start, size_t count, unsigned char *block,
                           size_t block_size, int packet_size, ts_reader *ts);

// Whether the named file, a regular one, begins with TS packets.
bool input_is_transport_stream(const wchar_t *name);

// Milliseconds from frame 0 of the video to the first audio frame, toward
// zero; 0 without either.
int32_t transport_stream_delay(const ts_reader *ts);

// ---- survey pass (channel_survey.cpp) ---------------------------------------

// What the survey leaves for the extraction.
struct survey_result {
    int32_t target;                // the configuration with the most frames
    unsigned rate_at_last_change;  // sampling_frequency_index of the frame of the last change
};

// Counts the frames of every configuration, logs each change and picks the
// target. 1 done, 0 after a failure message.
int survey_channels(frame_walk *walk, survey_result *found);

// ---- extraction pass and trim writer (extraction.cpp) -----------------------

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
// a sampling rate in Hz, counted in video frames at `video`. carry is the
// remainder carried in; it is only advanced with aac_out.
run_numbers measure_run(int64_t run_start, uint64_t frame_count, int32_t rate, int32_t delay_ms,
                        int32_t carry, bool aac_out, video_rate video);

// Writes the element of one run into the trim text in the job's form, behind
// the separator when elements stand before it; false when the run gives none.
// AviSynth: trim(S,E) joined by "++", for every run. VapourSynth: clip[S:E+1]
// joined by " + ", the end exclusive; a run of no whole video frame is left out.
bool write_trim_element(FILE *trim, const run_numbers *run, bool first, const tlv_para *para);

// Second pass: writes the runs of the target configuration. survey is what
// the survey found, or nullptr when -t gave the target. Returns a run_end.
int extract_channel(frame_walk *walk, const tlv_para *para, const survey_result *survey);

// ---- core (tolvane.cpp) -----------------------------------------------------

// How a run of the core ends: run_failed after printing a failure line,
// run_done after the whole stream, run_target_absent after the whole stream
// when it held no frame of the target configuration (the line printed).
enum run_end { run_failed = 0, run_done = 1, run_target_absent = 2 };

// The line for an input that cannot be read a second time, without -t.
extern const wchar_t cannot_rewind_line[];

// Opens the input (standard input for "-"), refuses an output that is the
// input itself, runs the survey (without -t) and the extraction. Returns a
// run_end. Always closes and frees what it opened.
int tolvane(const tlv_para *para);
