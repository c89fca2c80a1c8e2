#include "wave_fixture.h"

#include <cstdio>
#include <cstdlib>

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
    if (data.size() % 2 == 1) bytes += '\0';
    return bytes;
}

std::string fmt_chunk(uint16_t format_tag, uint16_t channels, uint32_t avg_bytes_per_sec,
                      uint16_t bits_per_sample, const std::string &extra) {
    const uint32_t block_align = channels * bits_per_sample / 8u;
    const uint32_t rate = block_align != 0 ? avg_bytes_per_sec / block_align : 0;
    return chunk("fmt ", le16(format_tag) + le16(channels) + le32(rate) + le32(avg_bytes_per_sec) +
                             le16(static_cast<uint16_t>(block_align)) + le16(bits_per_sample) +
                             extra);
}

std::string pcm_fmt_chunk(uint32_t sample_rate) { return fmt_chunk(1, 2, sample_rate * 4, 16); }

const std::string pcm_subformat("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
const std::string float_subformat("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);

std::string extensible_fmt_chunk(uint16_t channels, uint32_t avg_bytes_per_sec,
                                 uint16_t bits_per_sample, const std::string &subformat,
                                 const std::string &extra) {
    const uint32_t channel_mask = channels == 2 ? 3 : 4;
    return fmt_chunk(0xFFFE, channels, avg_bytes_per_sec, bits_per_sample,
                     le16(static_cast<uint16_t>(22 + extra.size())) + le16(bits_per_sample) +
                         le32(channel_mask) + subformat + extra);
}

std::string riff_wave(const std::string &chunks) {
    return "RIFF" + le32(static_cast<uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
}

std::string rf64_wave(const std::string &form, const std::string &chunks) {
    return form + le32(0xFFFFFFFFu) + "WAVE" + chunks;
}

std::string ds64_chunk(uint64_t riff_size, uint64_t data_size) {
    return chunk("ds64", le64(riff_size) + le64(data_size) + le64(data_size / 4) + le32(0));
}

std::string frame(int16_t left, int16_t right) {
    return le16(static_cast<uint16_t>(left)) + le16(static_cast<uint16_t>(right));
}

std::string loud_frames(uint32_t count) {
    std::string bytes;
    bytes.reserve(count * 4u);
    for (uint32_t i = 0; i < count; ++i) bytes += frame(static_cast<int16_t>(100 + i % 7), -300);
    return bytes;
}

std::string silent_frames(uint32_t count) { return std::string(count * size_t{4}, '\0'); }

namespace {

int16_t sample_at(const std::string &data, size_t offset) {
    return static_cast<int16_t>(static_cast<uint8_t>(data[offset]) |
                                static_cast<uint8_t>(data[offset + 1]) << 8);
}

void add_chapter(expected_scan *out, uint64_t chapter_frame, uint64_t length,
                 uint32_t avg_bytes_per_sec) {
    const uint64_t ms = chapter_frame * 4000 / avg_bytes_per_sec;
    char clock[64];
    std::snprintf(clock, sizeof clock, "%02u:%02u:%02u.%03u", unsigned(ms / 3600000),
                  unsigned(ms / 60000 % 60), unsigned(ms / 1000 % 60), unsigned(ms % 1000));
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f",
                  double((long double)length / ((long double)avg_bytes_per_sec / 4000) / 1000));
    out->console += std::string(clock) + "  " + seconds + "秒\n";
    out->chapters += std::string(clock) + "\n";
}

}  // namespace

expected_scan reference_scan(const std::string &data, uint32_t avg_bytes_per_sec,
                             int32_t threshold, uint32_t min_frames, int32_t position) {
    expected_scan out;
    const uint64_t frames = data.size() / 4;
    uint64_t start = 0;
    for (uint64_t index = 1; index <= frames; ++index) {
        const int left = std::abs(int{sample_at(data, (index - 1) * 4)});
        const int right = std::abs(int{sample_at(data, (index - 1) * 4 + 2)});
        const bool silent = left <= threshold && right <= threshold;
        if (silent) {
            if (start == 0) start = index;
            continue;
        }
        if (start == 0) continue;
        const uint64_t length = index - start;
        if (length >= min_frames) {
            const uint64_t chosen =
                position == 0 ? start : position == 1 ? start + length / 2 : index;
            add_chapter(&out, chosen, length, avg_bytes_per_sec);
        }
        start = 0;
    }
    return out;
}
