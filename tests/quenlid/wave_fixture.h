// Builders of RIFF WAVE bytes for the quenlid tests, and a frame-at-a-time
// reference of the silence rules to compare the block-wise scan with.
#pragma once

#include <cstdint>
#include <string>

std::string le16(uint16_t value);
std::string le32(uint32_t value);
std::string le64(uint64_t value);

// A chunk with its real size, and its pad byte when the size is odd.
std::string chunk(const std::string &id, const std::string &data);
// A chunk whose size field says declared_size, whatever data holds.
std::string chunk_claiming(const std::string &id, uint32_t declared_size, const std::string &data);

// The 16 format bytes, then extra (cbSize and any extension).
std::string fmt_chunk(uint16_t format_tag, uint16_t channels, uint32_t avg_bytes_per_sec,
                      uint16_t bits_per_sample, const std::string &extra = "");
// 16-bit stereo PCM at the given rate.
std::string pcm_fmt_chunk(uint32_t sample_rate);

// SubFormat GUIDs of an extensible format.
extern const std::string pcm_subformat;
extern const std::string float_subformat;
// An extensible format (tag 0xFFFE) of 40 bytes: the 16 format bytes, cbSize,
// wValidBitsPerSample, dwChannelMask and the SubFormat; then extra, counted
// in cbSize.
std::string extensible_fmt_chunk(uint16_t channels, uint32_t avg_bytes_per_sec,
                                 uint16_t bits_per_sample, const std::string &subformat,
                                 const std::string &extra = "");

// "RIFF", the size of what follows, "WAVE", the chunks.
std::string riff_wave(const std::string &chunks);
// form ("RF64" or "BW64"), a RIFF size of all ones, "WAVE", the chunks.
std::string rf64_wave(const std::string &form, const std::string &chunks);
// A ds64 chunk of 28 bytes as ffmpeg writes it: RIFF size, data size,
// sample count and an empty table.
std::string ds64_chunk(uint64_t riff_size, uint64_t data_size);

// Sample frames.
std::string frame(int16_t left, int16_t right);
std::string loud_frames(uint32_t count);    // non-zero in both channels
std::string silent_frames(uint32_t count);  // zero in both channels

// What the scan of one data chunk must print and write, computed one frame
// at a time straight from the rules.
struct expected_scan {
    std::string console;
    std::string chapters;
};
// 16-bit stereo; reference_scan_of below for any layout.
expected_scan reference_scan(const std::string &data, uint32_t avg_bytes_per_sec,
                             int32_t threshold, uint32_t min_frames, int32_t position);

// ---- other layouts of samples ----------------------------------------------

// Integer (tag 1) or float (tag 3) samples, channels, bits per sample.
struct test_layout {
    uint16_t format_tag;
    uint16_t channels;
    uint16_t bits;
};
uint32_t layout_frame_bytes(const test_layout &layout);
// The byte rate of four frames per millisecond, at least 4000 for any layout.
uint32_t four_frames_per_ms(const test_layout &layout);
std::string layout_fmt_chunk(const test_layout &layout, uint32_t avg_bytes_per_sec);
// One sample: an integer (0 is silence, 8-bit samples stored as value + 128)
// or a float value.
std::string layout_sample(const test_layout &layout, double value);
// A frame of `value` in every channel but `channel` (if any), which holds `odd`.
std::string layout_frame(const test_layout &layout, double value, int channel = -1, double odd = 0);
std::string layout_frames(const test_layout &layout, uint32_t count, double value);
// A value loud at thresholds up to 32767 in every width: the most negative
// integer, or -1.0.
double loudest_value(const test_layout &layout);
// A quarter of full scale.
double loud_value(const test_layout &layout);

// The scan of one data chunk of the layout, straight from the rules: a
// sample s is silent when |s - 128| * 256 (8 bits), |s| (16), |s| / 2^(bits -
// 16) (24, 32) or |x| * 32768 (float, in double) is at most the threshold;
// a frame is silent when all its samples are.
expected_scan reference_scan_of(const std::string &data, const test_layout &layout,
                                uint32_t avg_bytes_per_sec, int32_t threshold, uint64_t min_frames,
                                int32_t position);
