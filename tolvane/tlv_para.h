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
