// The 7-byte ADTS frame header: its test and decode, and the rule by which a
// frame is trusted where the stream around it may be damaged.
#pragma once

#include <cstddef>

constexpr int adts_header_size = 7;
constexpr size_t longest_adts_frame = 8191;  // a 13-bit frame length

struct adts_header {
    unsigned sampling_frequency_index;
    unsigned channel_configuration;
    unsigned aac_frame_length;
};

// Decodes the seven header bytes; false for a header that fails the test: a
// bad syncword, or a frame length below the header's own size.
bool decode_adts_header(const unsigned char *bytes, adts_header *header);

// The next-header rule: whether a header that passes the test follows the
// frame of `length` bytes at `frame`, of which `available` bytes are at hand.
// Where a stream may be damaged, a frame counts only when one does (or, for
// a file read to its end, when the end follows it).
bool sound_header_follows(const unsigned char *frame, size_t length, size_t available);
