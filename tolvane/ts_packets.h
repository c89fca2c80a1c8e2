// Transport stream packets: the sync byte, the packet sizes (188 bytes, or
// 192 with a 4-byte prefix before each), the sniff that tells a transport
// stream, the fields of a packet, and the packets read in blocks with the
// sync found again after damage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input_reader.h"

constexpr unsigned char ts_sync_byte = 0x47;
constexpr int ts_packet_size = 188;
constexpr int m2ts_packet_size = 192;
// The first bytes of three of the larger packets tell a transport stream.
constexpr size_t ts_sniff_size = 3 * m2ts_packet_size;

// 188 or 192 when the bytes begin with transport stream packets, else 0;
// bytes that begin as ADTS does (0xFF) are no transport stream.
int transport_packet_size(const unsigned char *bytes, size_t count);

// Whether the named file, a regular one, begins with transport stream
// packets. Nothing but a regular file is opened: a pipe or device would give
// up what the core is to read.
bool input_is_transport_stream(const wchar_t *name);

inline int packet_pid(const unsigned char *packet) { return ((packet[1] & 0x1F) << 8) | packet[2]; }

// What a packet says of itself.
struct ts_packet {
    const unsigned char *bytes;  // the 188 bytes from the sync byte
    int pid;
    bool unit_start;     // a PES or a section starts in the payload
    bool discontinuity;  // the adaptation field's discontinuity_indicator
    bool has_payload;
    int continuity_counter;
    const unsigned char *payload;
    size_t payload_size;
};

// The fields of a packet; false for a packet marked damaged (the transport
// error indicator), one without the sync byte, or one whose adaptation field
// runs past its end.
bool read_packet_fields(const unsigned char *bytes, ts_packet *packet);

// What a PID's last packet with a payload leaves to judge the next one by:
// its continuity counter, and its payload where it was read in full. A
// packet with the same counter repeats the last one only when its payload is
// the same too; after 15, 31, ... lost packets the counter comes to the same
// value.
struct pid_continuity {
    int cc;               // -1: none yet
    size_t payload_size;  // 0: the payload was not kept
    // The packet's bytes behind its first four, the payload at their end:
    // copied whole, a copy of fixed size that needs no call.
    unsigned char tail[ts_packet_size - 4];
};

inline void start_continuity(pid_continuity *last) {
    last->cc = -1;
    last->payload_size = 0;
}

// Whether packets of a PID were lost before this one, by its continuity
// counter against the last packet's. A repeated packet is marked as such, to
// be left out; a packet without payload leaves the counter as it is.
bool packets_lost(pid_continuity *last, const ts_packet *packet, bool *repeated);

// The packets of an input, each found at its sync byte.
struct packet_reader {
    input_reader *input;
    size_t size;    // 188 or 192
    size_t prefix;  // bytes before the sync byte: 0, or 4 in 192-byte packets
};

void start_packet_reader(packet_reader *packets, input_reader *input, int packet_size);

// The packets at hand from the next one on, `packets->size` bytes apart,
// read as a run: the first stands at its sync byte (a place without one is
// passed over first), the others are to be checked. *count of them;
// nullptr at the end of the input. take_packets passes over those read.
const unsigned char *packets_at_hand(packet_reader *packets, size_t *count);
void take_packets(packet_reader *packets, size_t count);

// The first four bytes of a packet from its sync byte, the sync byte in the
// lowest bits: one load, where a run of packets is tested on them.
inline uint32_t packet_word(const unsigned char *bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}
