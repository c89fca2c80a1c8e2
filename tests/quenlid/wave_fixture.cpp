/*
 * Builds RIFF, RF64 and BW64 byte strings in memory and computes, one frame at a time, the console
 * and chapter text that a scan of given samples should produce. The little-endian helpers feed the
 * chunk builders, and finished chunks are joined and handed to riff_wave or rf64_wave, which put
 * the file header in front. A test_layout drives both sides, so layout_sample and sample_is_silent
 * must agree on byte order, sign and the 8-bit offset. No call changes state that another one
 * reads.
 */
#include "wave_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string le16(uint16_t value) {
    return std::string{static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

std::string le32(uint32_t value) {
    return le16(static_cast<uint16_t>(value & 0xffff)) + le16(static_cast<uint16_t>(value >> 16));
}

std::string le64(uint64_t value) {
    return le32(static_cast<uint32_t>(value)) + le32(static_cast<uint32_t>(value >> 32));
}

std::string chunk_claiming(const std::string &id, uint32_t declared_size, const std::string &data) {
    return id + le32(declared_size) + data;
}

std::string chunk(const std::string &id, const std::string &data) {
    std::string bytes = chunk_claiming(id, static_cast<uint32_t>(data.size()), data);
    // The pad byte comes after the size field was filled in, so it is not counted: "abcde" gives
    // size 5 and 14 bytes in all.
    if (data.size() % 2 == 1) bytes += '\0';
    return bytes;
}

std::string fmt_chunk(uint16_t format_tag, uint16_t channels, uint32_t avg_bytes_per_sec,
                      uint16_t bits_per_sample, const std::string &extra) {
    const uint32_t block_align = channels * bits_per_sample / 8u;
    // With no channels or 0 bits the block is 0 bytes, and the rate becomes 0 instead of dividing
    // by zero. Stereo 16-bit at 4000 bytes per second gives block 4 and rate 1000.
    const uint32_t rate = block_align != 0 ? avg_bytes_per_sec / block_align : 0;
    return chunk("fmt ", le16(format_tag) + le16(channels) + le32(rate) + le32(avg_bytes_per_sec) +
                             le16(static_cast<uint16_t>(block_align)) + le16(bits_per_sample) +
                             extra);
}

std::string pcm_fmt_chunk(uint32_t sample_rate) { return fmt_chunk(1, 2, sample_rate * 4, 16); }

// The length 16 must be given: the bytes contain zeros, and a plain C string would end at the
// first one.
const std::string pcm_subformat("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
const std::string float_subformat("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);

std::string extensible_fmt_chunk(uint16_t channels, uint32_t avg_bytes_per_sec,
                                 uint16_t bits_per_sample, const std::string &subformat,
                                 const std::string &extra) {
    const uint32_t channel_mask = channels == 2 ? 3 : 4;
    // The 22 is 2 + 4 + 16 bytes for the fields after cbSize. Three bytes of extra make cbSize 25
    // and the format 43 bytes, which chunk() then pads.
    return fmt_chunk(0xFFFE, channels, avg_bytes_per_sec, bits_per_sample,
                     le16(static_cast<uint16_t>(22 + extra.size())) + le16(bits_per_sample) +
                         le32(channel_mask) + subformat + extra);
}

std::string riff_wave(const std::string &chunks) {
    // The 4 counts "WAVE"; the chunks must already carry their own headers and pad bytes.
    return "RIFF" + le32(static_cast<uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
}

std::string rf64_wave(const std::string &form, const std::string &chunks) {
    return form + le32(0xFFFFFFFFu) + "WAVE" + chunks;
}

std::string ds64_chunk(uint64_t riff_size, uint64_t data_size) {
    // The sample count assumes frames of 4 bytes: a data size of 24 gives 6.
    return chunk("ds64", le64(riff_size) + le64(data_size) + le64(data_size / 4) + le32(0));
}

std::string frame(int16_t left, int16_t right) {
    return le16(static_cast<uint16_t>(left)) + le16(static_cast<uint16_t>(right));
}

std::string loud_frames(uint32_t count) {
    std::string bytes;
    bytes.reserve(count * 4u);
    // Left runs from 100 to 106 and right stays at -300, so these frames are loud only at
    // thresholds below 300.
    for (uint32_t i = 0; i < count; ++i) bytes += frame(static_cast<int16_t>(100 + i % 7), -300);
    return bytes;
}

std::string silent_frames(uint32_t count) { return std::string(count * size_t{4}, '\0'); }

uint32_t layout_frame_bytes(const test_layout &layout) { return uint32_t{layout.channels} * layout.bits / 8; }

uint32_t four_frames_per_ms(const test_layout &layout) { return 4000 * layout_frame_bytes(layout); }

std::string layout_fmt_chunk(const test_layout &layout, uint32_t avg_bytes_per_sec) {
    return fmt_chunk(layout.format_tag, layout.channels, avg_bytes_per_sec, layout.bits);
}

std::string layout_sample(const test_layout &layout, double value) {
    std::string bytes;
    if (layout.format_tag == 3) {
        if (layout.bits == 32) {
            const float f = static_cast<float>(value);
            uint32_t word;
            std::memcpy(&word, &f, sizeof word);
            return le32(word);
        }
        uint64_t word;
        std::memcpy(&word, &value, sizeof word);
        return le64(word);
    }
    int64_t integer = static_cast<int64_t>(value);
    // Stored unsigned, so -128 becomes byte 0 and silence becomes 128. Wider negatives need no
    // step, as the low bytes of the 64-bit word are already two's complement.
    if (layout.bits == 8) integer += 128;
    const uint64_t word = static_cast<uint64_t>(integer);
    for (uint16_t k = 0; k < layout.bits / 8; ++k) bytes += static_cast<char>(word >> (8 * k) & 0xFF);
    return bytes;
}

std::string layout_frame(const test_layout &layout, double value, int channel, double odd) {
    std::string bytes;
    for (int c = 0; c < layout.channels; ++c) bytes += layout_sample(layout, c == channel ? odd : value);
    return bytes;
}

std::string layout_frames(const test_layout &layout, uint32_t count, double value) {
    const std::string one = layout_frame(layout, value);
    std::string bytes;
    bytes.reserve(one.size() * count);
    for (uint32_t k = 0; k < count; ++k) bytes += one;
    return bytes;
}

double loudest_value(const test_layout &layout) {
    if (layout.format_tag == 3) return -1.0;
    return -std::ldexp(1.0, layout.bits - 1);
}

double loud_value(const test_layout &layout) {
    if (layout.format_tag == 3) return 0.25;
    return std::ldexp(1.0, layout.bits - 3);
}

namespace {

bool sample_is_silent(const unsigned char *p, const test_layout &layout, int32_t threshold) {
    if (layout.format_tag == 3) {
        double x;
        if (layout.bits == 32) {
            // The top byte is widened first, since shifting a promoted int by 24 could reach its
            // sign bit.
            const uint32_t word = p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
            float f;
            std::memcpy(&f, &word, sizeof f);
            x = f;
        } else {
            uint64_t word = 0;
            for (int k = 7; k >= 0; --k) word = word << 8 | p[k];
            std::memcpy(&x, &word, sizeof x);
        }
        // A NaN fails this comparison and so counts as loud.
        return std::fabs(x) * 32768 <= threshold;
    }
    if (layout.bits == 8) return std::abs(int64_t{p[0]} - 128) * 256 <= threshold;
    uint64_t word = 0;
    for (int k = layout.bits / 8 - 1; k >= 0; --k) word = word << 8 | p[k];
    const int shift = 64 - layout.bits;
    // Shifting up and back down extends the sign: 24 bits of ones become -1. In 64 bits the most
    // negative 32-bit sample also has an absolute value.
    const int64_t value = static_cast<int64_t>(word << shift) >> shift;
    if (layout.bits == 16) return std::abs(value) <= threshold;
    // The threshold is scaled up rather than the sample down, so no remainder is lost: at 24 bits
    // and threshold 1 the limit is 256, and 257 is loud.
    return std::abs(value) <= int64_t{threshold} * (int64_t{1} << (layout.bits - 16));
}

}  // namespace

expected_scan reference_scan_of(const std::string &data, const test_layout &layout,
                                uint32_t avg_bytes_per_sec, int32_t threshold, uint64_t min_frames,
                                int32_t position) {
    expected_scan out;
    const uint32_t frame_bytes = layout_frame_bytes(layout);
    const uint32_t sample_bytes = layout.bits / 8;
    const uint64_t frames = data.size() / frame_bytes;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    uint64_t start = 0;
    // Frames are numbered from 1, which leaves start == 0 free to mean that no silence is open.
    for (uint64_t index = 1; index <= frames; ++index) {
        bool silent = true;
        for (uint32_t c = 0; c < layout.channels; ++c)
            silent = silent && sample_is_silent(bytes + (index - 1) * frame_bytes + c * sample_bytes,
                                                layout, threshold);
        if (silent) {
            if (start == 0) start = index;
            continue;
        }
        if (start == 0) continue;
        // index is the loud frame that closes the run. A run still open at the end of the data is
        // never reported.
        const uint64_t length = index - start;
        if (length >= min_frames) {
            // For silent frames 3 to 5 closed by frame 6, position 0 picks 3, position 1 picks 4
            // and other values pick 6.
            const uint64_t chosen = position == 0 ? start : position == 1 ? start + length / 2 : index;
            // The division truncates: frame 6 at four frames per millisecond is 1.5 ms and prints
            // as .001.
            const uint64_t ms = chosen * frame_bytes * 1000 / avg_bytes_per_sec;
            char clock[64];
            std::snprintf(clock, sizeof clock, "%02u:%02u:%02u.%03u", unsigned(ms / 3600000),
                          unsigned(ms / 60000 % 60), unsigned(ms / 1000 % 60), unsigned(ms % 1000));
            char seconds[64];
            // The inner quotient is frames per millisecond, so 12 frames at 4 per millisecond give
            // 0.003; unlike the clock, this value is rounded.
            std::snprintf(seconds, sizeof seconds, "%.3f",
                          double((long double)length /
                                 ((long double)avg_bytes_per_sec / (1000.0L * frame_bytes)) / 1000));
            out.console += std::string(clock) + "  " + seconds + "秒\n";
            out.chapters += std::string(clock) + "\n";
        }
        start = 0;
    }
    return out;
}

expected_scan reference_scan(const std::string &data, uint32_t avg_bytes_per_sec,
                             int32_t threshold, uint32_t min_frames, int32_t position) {
    return reference_scan_of(data, {1, 2, 16}, avg_bytes_per_sec, threshold, min_frames, position);
}
