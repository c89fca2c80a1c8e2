// Builds small transport streams for the tests: 188-byte packets with PAT,
// PMT and PES packets of any PID, each PID with its own continuity counter.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

constexpr int pmt_pid = 0x1000;
constexpr int video_pid = 0x0100;
constexpr int audio_pid = 0x0110;
constexpr int second_audio_pid = 0x0111;
constexpr int64_t frame_ticks = 1920;  // 1024 samples at 48 kHz, in 90 kHz ticks

inline uint32_t crc32_mpeg(const std::string &bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= static_cast<uint32_t>(b) << 24;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

inline std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// A stream of 188-byte packets, each PID with its own continuity counter.
struct ts_builder {
    std::string bytes;
    std::map<int, int> cc;

    // One packet; a payload shorter than 184 bytes gets adaptation stuffing.
    void packet(int pid, bool unit_start, const std::string &payload) {
        std::string p(4, '\0');
        p[0] = 0x47;
        p[1] = static_cast<char>((unit_start ? 0x40 : 0) | (pid >> 8));
        p[2] = static_cast<char>(pid);
        int &counter = cc[pid];
        if (payload.size() < 184) {
            p[3] = static_cast<char>(0x30 | counter);
            size_t length = 183 - payload.size();
            p += static_cast<char>(length);
            if (length > 0) p += '\0' + std::string(length - 1, '\xFF');
        } else {
            p[3] = static_cast<char>(0x10 | counter);
        }
        counter = (counter + 1) & 0x0F;
        bytes += p + payload;
    }
    void section(int pid, const std::string &body_without_crc) {
        uint32_t crc = crc32_mpeg(body_without_crc);
        std::string s = body_without_crc + be16(crc >> 16) + be16(crc & 0xFFFF);
        packet(pid, true, std::string(1, '\0') + s);
    }
    void pat(int program_pid = pmt_pid) {
        std::string body = std::string("\x00", 1) + be16(0xB000 | 13) + be16(1) + "\xC1" + std::string(2, '\0');
        body += be16(1) + be16(0xE000 | program_pid);
        section(0, body);
    }
    // Elementary streams as (stream_type, PID).
    void pmt(const std::vector<std::pair<int, int>> &streams, int version = 0, int program_pid = pmt_pid) {
        std::string loop;
        for (const auto &s : streams) loop += static_cast<char>(s.first) + be16(0xE000 | s.second) + be16(0xF000);
        std::string body = std::string("\x02", 1) + be16(0xB000 | (13 + loop.size())) + be16(1) +
                           static_cast<char>(0xC1 | (version << 1)) + std::string(2, '\0') +
                           be16(0xE000 | video_pid) + be16(0xF000) + loop;
        section(program_pid, body);
    }
    // A PES split into packets; pts < 0: none.
    void pes(int pid, int stream_id, int64_t pts, const std::string &data, bool bounded = true) {
        std::string header = std::string("\x00\x00\x01", 3) + static_cast<char>(stream_id);
        std::string optional = pts < 0 ? std::string("\x80\x00\x00", 3) : std::string("\x80\x80\x05", 3);
        if (pts >= 0) {
            optional += static_cast<char>(0x21 | ((pts >> 29) & 0x0E));
            optional += be16(static_cast<unsigned>(((pts >> 14) & 0xFFFE) | 1));
            optional += be16(static_cast<unsigned>(((pts << 1) & 0xFFFE) | 1));
        }
        size_t length = bounded ? optional.size() + data.size() : 0;
        std::string all = header + be16(static_cast<unsigned>(length)) + optional + data;
        for (size_t at = 0; at < all.size(); at += 184) packet(pid, at == 0, all.substr(at, 184));
    }
    void program(int audio_type = 0x0F, int video_type = 0x02) {
        pat();
        pmt({{video_type, video_pid}, {audio_type, audio_pid}});
    }
};

// A program of no video whose ADTS audio carries `adts`, a frame to a PES,
// the first at PTS 90000.
std::string transport_stream_of(const std::string &adts);
