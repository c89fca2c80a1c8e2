// PES headers and the PTS clock; see pes_header.h.
#include "pes_header.h"

namespace {

// A PTS has 33 bits, so its values wrap at 2^33 and unwrap_pts takes differences modulo this.
constexpr int64_t pts_period = int64_t{1} << 33;

size_t pes_length_field(const unsigned char *payload) { return (static_cast<size_t>(payload[4]) << 8) | payload[5]; }

}  // namespace

bool pes_header_pts(const unsigned char *p, size_t count, size_t *header_size, int64_t *pts33) {
    *header_size = 0;
    if (count < 9 || p[0] != 0 || p[1] != 0 || p[2] != 1 || (p[6] & 0xC0) != 0x80) return false;
    // p[8] counts the header bytes behind the first nine: with p[8] = 5 the header is 14 bytes and
    // the PTS fills p[9] to p[13].
    const size_t size = 9 + static_cast<size_t>(p[8]);
    if (size > count) return false;
    *header_size = size;
    // *header_size is already set here, so false with a nonzero size means a whole header without
    // a PTS.
    if ((p[7] & 0x80) == 0 || p[8] < 5) return false;
    *pts33 = (static_cast<int64_t>((p[9] >> 1) & 0x07) << 30) | (static_cast<int64_t>(p[10]) << 22) |
             (static_cast<int64_t>(p[11] >> 1) << 15) | (static_cast<int64_t>(p[12]) << 7) | (p[13] >> 1);
    return true;
}

// The length field counts the bytes behind itself: the header's last 3 and
// its optional fields, then the payload.
bool pes_length_too_short(const unsigned char *payload, size_t header_size) {
    const size_t declared = pes_length_field(payload);
    return declared != 0 && declared + 6 < header_size;
}

size_t pes_declared_payload(const unsigned char *payload, size_t header_size) {
    const size_t declared = pes_length_field(payload);
    // The comparison keeps the unsigned subtraction from wrapping. A declared 100 with a 14-byte
    // header gives 100 + 6 - 14 = 92.
    return declared == 0 || declared + 6 < header_size ? 0 : declared + 6 - header_size;
}

int64_t unwrap_pts(pts_clock *clock, int64_t pts33) {
    if (!clock->seen) {
        clock->seen = true;
        clock->last = pts33;
        return pts33;
    }
    int64_t step = (pts33 - clock->last) % pts_period;
    if (step < 0) step += pts_period;
    // A step of half the period or more counts as backward. From last = 2^33 - 100, pts33 = 50
    // gives step 150 and last = 2^33 + 50; from last = 10, pts33 = 2^33 - 10 gives step -20 and
    // last = -10, so ticks can be negative.
    if (step >= pts_period / 2) step -= pts_period;
    clock->last += step;
    return clock->last;
}
