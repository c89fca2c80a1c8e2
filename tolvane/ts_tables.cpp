// The PAT and the PMT; see ts_tables.h.
#include "ts_tables.h"

#include <cstring>

namespace {

constexpr int pat_pid = 0x0000;
constexpr unsigned pat_table_id = 0x00;
constexpr unsigned pmt_table_id = 0x02;

bool is_video_stream_type(unsigned type) {
    return type == 0x01 || type == 0x02 || type == 0x1B || type == 0x24;
}

// The CRC of PSI sections: polynomial 0x04C11DB7, most significant bit first,
// all ones at the start. A whole section with its CRC gives 0. A byte at a
// time from a table: broadcasts repeat the tables ten times a second.
struct crc_table {
    uint32_t of_byte[256];
};

constexpr crc_table make_crc_table() {
    crc_table table = {};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        table.of_byte[byte] = crc;
    }
    return table;
}

constexpr crc_table section_crc_table = make_crc_table();

uint32_t section_crc(const unsigned char *bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) crc = (crc << 8) ^ section_crc_table.of_byte[(crc >> 24) ^ bytes[i]];
    return crc;
}

// Collects the section that starts in a packet; the bytes of a section that
// spans packets follow in the packets behind it.
void collect_section(ts_section *section, const unsigned char *payload, size_t count, bool unit_start) {
    if (unit_start) {
        const size_t pointer = payload[0];
        if (1 + pointer >= count) {
            section->filled = 0;
            section->collecting = false;
            return;
        }
        payload += 1 + pointer;
        count -= 1 + pointer;
        section->filled = 0;
        section->collecting = true;
    } else if (!section->collecting) {
        return;
    }
    const size_t room = sizeof section->bytes - section->filled;
    if (count > room) count = room;
    std::memcpy(section->bytes + section->filled, payload, count);
    section->filled += count;
}

// The section's length with its 3 header bytes once it is whole and sound; 0 before.
size_t whole_section(ts_section *section, unsigned table_id) {
    if (!section->collecting || section->filled < 3) return 0;
    const size_t length = 3 + (((section->bytes[1] & 0x0Fu) << 8) | section->bytes[2]);
    if (section->filled < length) return 0;
    section->collecting = false;
    const unsigned char *s = section->bytes;
    // Too short for a header and the CRC, another table, not yet in force, or damaged.
    if (length < 12 || s[0] != table_id || (s[5] & 0x01) == 0 || section_crc(s, length) != 0) return 0;
    return length;
}

// The first program's PMT PID; a new one is read afresh.
void read_pat(ts_tables *tables, const unsigned char *s, size_t length) {
    // Programs from byte 8 to the CRC: number (0 names the network PID), PMT PID.
    for (size_t at = 8; at + 4 <= length - 4; at += 4) {
        const unsigned number = (s[at] << 8) | s[at + 1];
        if (number == 0) continue;
        const int pid = ((s[at + 2] & 0x1F) << 8) | s[at + 3];
        if (pid != tables->pmt_pid) {
            tables->pmt_pid = pid;
            tables->pmt_version = -1;
            tables->pmt.collecting = false;
        }
        return;
    }
}

// The streams of a PMT of a new version; false for the version read before.
bool read_pmt(ts_tables *tables, const unsigned char *s, size_t length, int32_t wanted_pid,
              program_streams *streams) {
    const int version = (s[5] >> 1) & 0x1F;
    if (version == tables->pmt_version) return false;
    tables->pmt_version = version;
    *streams = {-1, -1, -1, -1, 0, false, 0};
    for (size_t at = 12 + (((s[10] & 0x0Fu) << 8) | s[11]); at + 5 <= length - 4;
         at += 5 + (((s[at + 3] & 0x0Fu) << 8) | s[at + 4])) {
        const unsigned type = s[at];
        const int pid = ((s[at + 1] & 0x1F) << 8) | s[at + 2];
        if (type == 0x0F && streams->first_adts < 0) streams->first_adts = pid;
        if (type == 0x11 && streams->first_latm < 0) streams->first_latm = pid;
        if (type == 0x06 && streams->first_private < 0) streams->first_private = pid;
        if (is_video_stream_type(type) && streams->first_video < 0) {
            streams->first_video = pid;
            streams->video_type = type;
        }
        if (pid == wanted_pid && !streams->wanted_listed) {
            streams->wanted_listed = true;
            streams->wanted_type = type;
        }
    }
    return true;
}

}  // namespace

void start_tables(ts_tables *tables) {
    std::memset(tables, 0, sizeof *tables);
    tables->pmt_pid = -1;
    tables->pmt_version = -1;
}

bool read_table_packet(ts_tables *tables, const ts_packet *packet, int32_t wanted_pid,
                       program_streams *streams) {
    if (!packet->has_payload) return false;
    const bool is_pat = packet->pid == pat_pid;
    ts_section *section = is_pat ? &tables->pat : &tables->pmt;
    collect_section(section, packet->payload, packet->payload_size, packet->unit_start);
    const size_t length = whole_section(section, is_pat ? pat_table_id : pmt_table_id);
    if (length == 0) return false;
    if (is_pat) {
        read_pat(tables, section->bytes, length);
        return false;
    }
    return read_pmt(tables, section->bytes, length, wanted_pid, streams);
}
