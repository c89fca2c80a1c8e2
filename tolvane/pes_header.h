// PES packets of a transport stream: the header at the start of a payload,
// its PTS, the 33-bit clock that the PTS of every stream share, and a time
// on it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int64_t pts_ticks_per_ms = 90;

// The PTS of a PES header at the start of a payload, when it has one;
// *header_size is the size of the whole header, 0 when it is not in the payload.
bool pes_header_pts(const unsigned char *payload, size_t count, size_t *header_size, int64_t *pts33);

// The payload bytes a PES header declares behind itself; 0 for a PES of
// unbounded length, or for one that declares less than its own header.
size_t pes_declared_payload(const unsigned char *payload, size_t header_size);
// Whether the PES length field declares less than the header itself holds.
bool pes_length_too_short(const unsigned char *payload, size_t header_size);

// The PTS of all streams on one clock that goes on counting where the 33
// bits wrap: each PTS is taken as the one nearest to the last one read.
struct pts_clock {
    bool seen;
    int64_t last;
};

int64_t unwrap_pts(pts_clock *clock, int64_t pts33);

// A time on that clock, in 90 kHz ticks within one timestamp base: a
// discontinuity flag starts the next base, and times are compared within a
// base; a later base is later.
struct ts_time {
    uint32_t base;
    int64_t ticks;
};

inline bool is_earlier(ts_time a, ts_time b) { return a.base != b.base ? a.base < b.base : a.ticks < b.ticks; }
