// Time on the audio's timeline: the rate of a sampling_frequency_index, the
// milliseconds of n frames of 1024 samples, and the clock text of the console
// lines.
#pragma once

#include <cstdint>

// The sampling rate in Hz of a sampling_frequency_index; 12 to 15 are 48000.
int32_t rate_hz(unsigned sampling_frequency_index);

// Milliseconds of n frames of 1024 samples at a rate in Hz, or at the exact
// rate of a sampling_frequency_index, rounded down.
uint64_t frames_to_ms_at(uint64_t n, int32_t rate);
uint64_t frames_to_ms(uint64_t n, unsigned sampling_frequency_index);

// The stream time of a position n frames in, shifted by the delay: where a
// change of configuration there is shown.
uint64_t stream_ms(uint64_t n, unsigned sampling_frequency_index, int32_t delay_ms);

// The low 32 bits of a time, as signed: what the clock text shows of it.
int32_t low_32_bits(uint64_t value);

struct clock_fields {
    int hours, minutes, seconds, millis;
};

// Clock text fields of a millisecond time taken as signed 32 bits; hours wrap at 60.
clock_fields clock_of(int32_t ms);

// The clock text of a time, "%02d:%02d:%02d.%03d" of the fields of its low
// 32 bits: every time on the console is written so.
struct clock_text {
    wchar_t text[32];
};
clock_text clock_text_of(uint64_t ms);
