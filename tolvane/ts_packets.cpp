// Transport stream packets; see ts_packets.h.
#include "ts_packets.h"

#include <cstring>
#include <initializer_list>

#include "platform.h"

// Recognises a transport stream from its first bytes, then hands out its packets in runs and takes
// each one's fields apart. A caller alternates packets_at_hand and take_packets on one reader,
// which moves on to the next sync byte when a run does not start at one. read_packet_fields fills
// the ts_packet that packets_lost then compares with the state kept for that PID.
int transport_packet_size(const unsigned char *bytes, size_t count) {
    // An ADTS stream begins with 0xFF: never taken for a TS.
    if (count > 0 && bytes[0] == 0xFF) return 0;
    for (size_t size : {size_t{ts_packet_size}, size_t{m2ts_packet_size}}) {
        const size_t sync = size - ts_packet_size;
        if (count < size || bytes[sync] != ts_sync_byte) continue;
        // The sync byte of up to two more packets, as far as the bytes reach.
        bool synced = true;
        for (size_t k = 1; k <= 2 && sync + k * size < count; ++k)
            synced = synced && bytes[sync + k * size] == ts_sync_byte;
        // A lone packet counts only when it is all the bytes; otherwise a second sync byte must
        // have been within reach and matched. So 188 bytes pass on one sync byte, 189 need two.
        if (synced && (count == size || sync + size < count)) return static_cast<int>(size);
    }
    return 0;
}

bool input_is_transport_stream(const wchar_t *name) {
    if (!is_regular_file(name)) return false;
    input_file in;
    if (!open_input(name, &in)) return false;
    unsigned char bytes[ts_sniff_size];
    size_t count = 0;
    read_input(&in, bytes, sizeof bytes, &count);
    close_input(&in);
    return transport_packet_size(bytes, count) != 0;
}

bool read_packet_fields(const unsigned char *bytes, ts_packet *packet) {
    if (bytes[0] != ts_sync_byte || (bytes[1] & 0x80) != 0) return false;
    const unsigned control = (bytes[3] >> 4) & 0x03;
    size_t at = 4;
    packet->discontinuity = false;
    if (control & 0x02) {
        const size_t length = bytes[4];
        // 4 header bytes, the length byte and 183 more make 188; a greater length would make
        // payload_size wrap below zero.
        if (length > 183) return false;
        // With length 0 there is no flags byte, and bytes[5] already belongs to the payload.
        if (length > 0) packet->discontinuity = (bytes[5] & 0x80) != 0;
        at += 1 + length;
    }
    packet->bytes = bytes;
    packet->pid = packet_pid(bytes);
    packet->unit_start = (bytes[1] & 0x40) != 0;
    packet->continuity_counter = bytes[3] & 0x0F;
    // A field of 183 bytes leaves no payload, whatever the control bits say.
    packet->has_payload = (control & 0x01) != 0 && at < static_cast<size_t>(ts_packet_size);
    packet->payload = bytes + at;
    packet->payload_size = static_cast<size_t>(ts_packet_size) - at;
    return true;
}

bool packets_lost(pid_continuity *last, const ts_packet *packet, bool *repeated) {
    *repeated = false;
    if (!packet->has_payload) return false;  // the counter stays
    const int before = last->cc;
    const int cc = packet->continuity_counter;
    const size_t tail_size = sizeof last->tail;
    // Must run before the tail is overwritten below. Both payloads end at the packet's end, so one
    // of 100 bytes starts at 84 in the 184-byte tail.
    const bool same_payload = cc == before && last->payload_size == packet->payload_size &&
                              std::memcmp(last->tail + tail_size - packet->payload_size, packet->payload,
                                          packet->payload_size) == 0;
    last->cc = cc;
    last->payload_size = packet->payload_size;
    std::memcpy(last->tail, packet->bytes + 4, tail_size);
    // The first packet of a PID, or one flagged discontinuous, has no counter to follow on from.
    if (before < 0 || packet->discontinuity) return false;
    if (same_payload) {
        *repeated = true;
        return false;
    }
    // The mask takes 15 on to 0. An equal counter with another payload also ends here, as a loss.
    return cc != ((before + 1) & 0x0F);
}

void start_packet_reader(packet_reader *packets, input_reader *input, int packet_size) {
    packets->input = input;
    packets->size = static_cast<size_t>(packet_size);
    packets->prefix = packets->size - ts_packet_size;
}

namespace {

// Passes over bytes up to the next place that has a sync byte where a
// packet's one stands; false at the end of the input.
bool find_sync(packet_reader *packets) {
    input_reader *input = packets->input;
    for (;;) {
        const size_t have = bytes_ahead(input, packets->size);
        // A rest shorter than one packet counts as the end of the input.
        if (have < packets->size) return false;
        const unsigned char *bytes = reader_bytes(input);
        if (bytes[packets->prefix] == ts_sync_byte) return true;
        // The next sync byte at the prefix's distance from a packet's start.
        const void *sync = std::memchr(bytes + packets->prefix + 1, ts_sync_byte, have - packets->prefix - 1);
        // Puts the sync byte found at the prefix's distance: with prefix 4 and a sync byte at 10,
        // 6 bytes are skipped. When none is found, the last prefix bytes stay, as the next sync
        // byte may belong to them.
        const size_t skip = sync != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(sync) - bytes) -
                                                  packets->prefix
                                            : have - packets->prefix;
        take_bytes(input, skip);
    }
}

}  // namespace

const unsigned char *packets_at_hand(packet_reader *packets, size_t *count) {
    if (!find_sync(packets)) return nullptr;
    *count = (packets->input->filled - packets->input->at) / packets->size;
    return reader_bytes(packets->input) + packets->prefix;
}

// Counts from the packet's start, prefix included, though the run's pointer stands at the sync
// byte; count may be less than the run held.
void take_packets(packet_reader *packets, size_t count) { take_bytes(packets->input, count * packets->size); }
