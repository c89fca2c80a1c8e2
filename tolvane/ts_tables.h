// The program tables of a transport stream: the PAT names the first
// program's PMT, and the PMT lists the program's streams by type and PID.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ts_packets.h"

// A PAT or PMT section as it comes in over packets; 1024 bytes at most.
struct ts_section {
    unsigned char bytes[1024 + ts_packet_size];
    size_t filled;
    bool collecting;
};

struct ts_tables {
    ts_section pat, pmt;
    int pmt_pid;      // -1 until the PAT names it
    int pmt_version;  // of the PMT last read; -1: none
};

// What a PMT lists: the first stream of each kind that matters here (-1:
// none), and how it lists the PID that -p asks for.
struct program_streams {
    int first_adts;     // stream_type 0x0F
    int first_latm;     // 0x11
    int first_private;  // 0x06, where 192-byte streams may put ADTS
    int first_video;    // MPEG-1/2 video, H.264 or HEVC
    unsigned video_type;
    bool wanted_listed;
    unsigned wanted_type;
};

void start_tables(ts_tables *tables);

inline bool is_table_pid(const ts_tables *tables, int pid) { return pid == 0x0000 || pid == tables->pmt_pid; }

// Takes a packet of the PAT or the PMT; true when it completes a PMT of a
// version not read before, whose streams are then in *streams (wanted_pid:
// -p, or -1).
bool read_table_packet(ts_tables *tables, const ts_packet *packet, int32_t wanted_pid,
                       program_streams *streams);
