// Times of frames and their clock text; see stream_time.h.
#include "stream_time.h"

#include <cwchar>

namespace {

const int32_t rate_table[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                16000, 12000, 11025, 8000,  48000, 48000, 48000, 48000};

}  // namespace

int32_t rate_hz(unsigned sampling_frequency_index) {
    return rate_table[sampling_frequency_index & 0x0F];
}

// A frame is 1024 samples, so n frames last n * 1024000 / rate milliseconds,
// rounded down: every time of the program comes from here. The product stays
// below 2^64 up to 1.8e13 frames, a stream of more than 100 TB, since a frame
// is at least 7 bytes.
uint64_t frames_to_ms_at(uint64_t n, int32_t rate) {
    return n * 1024000u / static_cast<uint64_t>(rate);
}

uint64_t frames_to_ms(uint64_t n, unsigned sampling_frequency_index) {
    return frames_to_ms_at(n, rate_hz(sampling_frequency_index));
}

uint64_t stream_ms(uint64_t n, unsigned sampling_frequency_index, int32_t delay_ms) {
    return frames_to_ms(n, sampling_frequency_index) +
           static_cast<uint64_t>(static_cast<int64_t>(delay_ms));
}

int32_t low_32_bits(uint64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

clock_fields clock_of(int32_t ms) {
    return {(ms / 3600000) % 60, (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000};
}

clock_text clock_text_of(uint64_t ms) {
    const clock_fields c = clock_of(low_32_bits(ms));
    clock_text text;
    std::swprintf(text.text, sizeof text.text / sizeof text.text[0], L"%02d:%02d:%02d.%03d", c.hours,
                  c.minutes, c.seconds, c.millis);
    return text;
}
