// Edits of 188-byte transport streams as a recording goes wrong or gets cut:
// cuts, lost packets, a PES's PTS moved, two recordings joined, and the
// 192-byte form. Each works on the bytes of the whole stream.
#include "clients.h"

#include <map>
#include <stdexcept>

namespace {

constexpr size_t packet_size = 188;

// The bytes are read as unsigned because plain char may be signed, which would break the
// comparisons with 0x47 or 0xFF and the shifts that join bytes. The pointer holds only until ts is
// changed.
const unsigned char *bytes_at(const std::string &ts, size_t offset) {
    return reinterpret_cast<const unsigned char *>(ts.data() + offset);
}

// The 33 bits lie in five bytes as 3, 8, 7, 8 and 7 bits, and the shifts drop the marker bit that
// ends the first, third and fifth byte. Bytes 21 00 05 BF 21 give (2 << 15) + (191 << 7) + 16 =
// 90000.
int64_t read_timestamp(const unsigned char *t) {
    return (int64_t{(t[0] >> 1) & 7} << 30) | (int64_t{t[1]} << 22) | (int64_t{t[2] >> 1} << 15) |
           (int64_t{t[3]} << 7) | (t[4] >> 1);
}

void write_timestamp(unsigned char *t, int64_t value) {
    // The mask 0xF1 keeps the four prefix bits and the marker bit already there, so the same
    // function rewrites a PTS or a DTS. Bits of value above the 33rd are cut off silently, so
    // callers reduce it first.
    t[0] = static_cast<unsigned char>((t[0] & 0xF1) | ((value >> 29) & 0x0E));
    t[1] = static_cast<unsigned char>(value >> 22);
    t[2] = static_cast<unsigned char>(((value >> 14) & 0xFE) | 1);
    t[3] = static_cast<unsigned char>(value >> 7);
    t[4] = static_cast<unsigned char>(((value << 1) & 0xFE) | 1);
}

size_t packet_count(const std::string &ts) {
    if (ts.size() % packet_size != 0) throw std::runtime_error("not a whole number of 188-byte packets");
    return ts.size() / packet_size;
}

// The PES's header data (PTS/DTS) of a packet that starts a PES: its offset,
// or 0 where the payload is no PES start.
size_t pes_header_at(const std::string &ts, size_t packet) {
    const ts_packet_view v = view_packet(ts, packet);
    const size_t at = packet * packet_size + v.payload;
    // Fourteen bytes reach to the end of a PTS at offset 9. This also turns away a packet without
    // payload, whose payload offset is 188, before p is read. The result 0 can mean "none" because
    // a payload starts at least 4 bytes into its packet.
    if (!v.unit_start || v.payload + 14 > packet_size) return 0;
    const unsigned char *p = bytes_at(ts, at);
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) return 0;
    return at;
}

// The section a PSI packet starts: its offset in ts.
size_t section_at(const std::string &ts, size_t packet) {
    const ts_packet_view v = view_packet(ts, packet);
    // The payload's first byte counts the bytes between itself and the section; with 0 the section
    // follows at once.
    return packet * packet_size + v.payload + 1 + bytes_at(ts, packet * packet_size + v.payload)[0];
}

}  // namespace

ts_packet_view view_packet(const std::string &ts, size_t packet) {
    const unsigned char *p = bytes_at(ts, packet * packet_size);
    if (p[0] != 0x47) throw std::runtime_error("no sync byte at packet " + std::to_string(packet));
    ts_packet_view v;
    v.pid = ((p[1] & 0x1F) << 8) | p[2];
    v.unit_start = (p[1] & 0x40) != 0;
    const int control = (p[3] >> 4) & 3;
    // An adaptation field puts its length byte at 4 and the payload behind it: a length of 7 gives
    // 5 + 7 = 12. Without a payload the offset is 188.
    v.payload = control == 1 ? 4 : control == 3 ? 5 + p[4] : packet_size;
    // A length byte can claim up to 255; the clamp keeps packet_size - payload from wrapping below
    // zero in callers.
    if (v.payload > packet_size) v.payload = packet_size;
    return v;
}

// Takes the PMT's PID from the PAT, then searches again from packet 0, so a PMT that comes before
// the PAT is found too. The first PMT section decides. Without a PAT, pmt stays -1, matches no PID
// and ends in the throw.
std::vector<std::pair<int, int>> program_streams(const std::string &ts) {
    const size_t n = packet_count(ts);
    int pmt = -1;
    for (size_t i = 0; i < n && pmt < 0; ++i) {
        const ts_packet_view v = view_packet(ts, i);
        if (v.pid != 0 || !v.unit_start) continue;
        const unsigned char *s = bytes_at(ts, section_at(ts, i));
        const int length = ((s[1] & 0x0F) << 8) | s[2];
        // The section is length + 3 bytes long and its last 4 are the CRC. With one program the
        // length is 13, so entries end at 12 and only the one at 8 is read. Program number 0 names
        // no PMT and is passed over.
        for (int at = 8; at + 4 <= length + 3 - 4; at += 4)
            if (((s[at] << 8) | s[at + 1]) != 0) {
                pmt = ((s[at + 2] & 0x1F) << 8) | s[at + 3];
                break;
            }
    }
    for (size_t i = 0; i < n; ++i) {
        const ts_packet_view v = view_packet(ts, i);
        if (v.pid != pmt || !v.unit_start) continue;
        const unsigned char *s = bytes_at(ts, section_at(ts, i));
        const int length = ((s[1] & 0x0F) << 8) | s[2];
        const int info = ((s[10] & 0x0F) << 8) | s[11];
        std::vector<std::pair<int, int>> streams;
        // Entries vary in size: 5 bytes plus the descriptors whose length stands in the last two
        // of them.
        for (int at = 12 + info; at + 5 <= length + 3 - 4;) {
            streams.push_back({s[at], ((s[at + 1] & 0x1F) << 8) | s[at + 2]});
            at += 5 + (((s[at + 3] & 0x0F) << 8) | s[at + 4]);
        }
        return streams;
    }
    throw std::runtime_error("no PMT");
}

int first_pid_of_type(const std::string &ts, int stream_type) {
    for (const auto &s : program_streams(ts))
        if (s.first == stream_type) return s.second;
    return -1;
}

// Takes the first match in PMT order. Unlike first_pid_of_type, which returns -1, a missing stream
// throws here.
int video_pid_of(const std::string &ts) {
    for (const auto &s : program_streams(ts))
        if (s.first == 0x02 || s.first == 0x1B || s.first == 0x24) return s.second;
    throw std::runtime_error("no video stream");
}

std::vector<pes_start> pes_starts(const std::string &ts, int pid) {
    std::vector<pes_start> starts;
    const size_t n = packet_count(ts);
    for (size_t i = 0; i < n; ++i) {
        if (view_packet(ts, i).pid != pid) continue;
        const size_t at = pes_header_at(ts, i);
        if (at == 0) continue;
        const unsigned char *p = bytes_at(ts, at);
        // A PES without a PTS is still listed, with -1, so that indexes count every PES start
        // found.
        starts.push_back({i, (p[7] & 0x80) ? read_timestamp(p + 9) : -1});
    }
    return starts;
}

std::string cut_at_pes(const std::string &ts, int pid, size_t k, bool mid_pes) {
    const std::vector<pes_start> starts = pes_starts(ts, pid);
    // The next PES must exist even for a cut at a PES start, so the last one is refused.
    if (k + 1 >= starts.size()) throw std::runtime_error("no PES " + std::to_string(k));
    // Rounding up keeps a mid-PES cut off the starting packet: starts at 10 and 14 cut at 12,
    // while starts at 10 and 11 cut at 11, the next PES.
    const size_t from = mid_pes ? (starts[k].packet + starts[k + 1].packet + 1) / 2 : starts[k].packet;
    return ts.substr(from * packet_size);
}

std::string without_packets(const std::string &ts, size_t from, size_t count, int pid) {
    const size_t n = packet_count(ts);
    std::string kept;
    kept.reserve(ts.size());
    size_t dropped = 0;
    for (size_t i = 0; i < n; ++i) {
        const bool mine = pid < 0 || view_packet(ts, i).pid == pid;
        // from counts packets of all PIDs, but count only those that match pid; others in between
        // are kept. A negative pid matches every packet.
        if (i >= from && mine && dropped < count) {
            ++dropped;
            continue;
        }
        kept.append(ts, i * packet_size, packet_size);
    }
    if (dropped != count) throw std::runtime_error("fewer packets than to drop");
    return kept;
}

size_t packet_at_audio_time(const std::string &ts, int audio_pid, double seconds) {
    const std::vector<pes_start> starts = pes_starts(ts, audio_pid);
    const int64_t wanted = static_cast<int64_t>(seconds * 90000);
    for (const pes_start &s : starts) {
        // The difference is taken modulo pts_modulus, so a PTS that wraps still counts on: from
        // pts_modulus - 45000 to 45000 is 90000, one second. The second modulo is needed because %
        // keeps the sign of a negative difference.
        const int64_t since = ((s.pts - starts[0].pts) % pts_modulus + pts_modulus) % pts_modulus;
        // A PES slightly earlier than the first one gives a difference near pts_modulus; the upper
        // half is therefore taken as "before" and skipped.
        if (since >= wanted && since < pts_modulus / 2) return s.packet;
    }
    throw std::runtime_error("no audio PES that late");
}

std::string with_pes_shifted(const std::string &ts, int pid, size_t pes, int64_t delta, shifted_pes *what) {
    const std::vector<pes_start> starts = pes_starts(ts, pid);
    if (pes >= starts.size() || starts[pes].pts < 0) throw std::runtime_error("no such PES with a PTS");
    std::string out = ts;
    const size_t at = pes_header_at(ts, starts[pes].packet);
    unsigned char *p = reinterpret_cast<unsigned char *>(&out[at]);
    write_timestamp(p + 9, ((read_timestamp(p + 9) + delta) % pts_modulus + pts_modulus) % pts_modulus);
    // Both flags set means a DTS follows the PTS. It moves by the same delta, so the distance
    // between the two stays.
    if ((p[7] & 0xC0) == 0xC0)
        write_timestamp(p + 14, ((read_timestamp(p + 14) + delta) % pts_modulus + pts_modulus) % pts_modulus);
    // The PES's bytes, put together from its packets, for its ADTS frames.
    std::string data;
    const size_t end = pes + 1 < starts.size() ? starts[pes + 1].packet : packet_count(ts);
    for (size_t i = starts[pes].packet; i < end; ++i) {
        const ts_packet_view v = view_packet(ts, i);
        if (v.pid == pid) data.append(ts, i * packet_size + v.payload, packet_size - v.payload);
    }
    // Byte 8 holds the length of the optional header data, so the first audio frame starts 9 bytes
    // plus that length in.
    size_t frame = 9 + static_cast<unsigned char>(data[8]);
    int frames = 0;
    while (frame + 7 <= data.size()) {
        const unsigned char *h = bytes_at(data, frame);
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) break;
        // The 13-bit frame length is spread over three bytes as 2, 8 and 3 bits and includes the
        // header, so adding it leads to the next frame. A frame counts once its 7-byte header is
        // there, even if its end is not.
        frame += ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
        ++frames;
    }
    *what = {starts[pes].pts, delta, frames};
    return out;
}

std::string joined(const std::string &a, const std::string &b) {
    std::string out = a;
    std::map<int, int> seen;        // PID -> how much its continuity counters move on
    const size_t n = packet_count(b);
    for (size_t i = 0; i < n; ++i) {
        std::string packet = b.substr(i * packet_size, packet_size);
        unsigned char *p = reinterpret_cast<unsigned char *>(&packet[0]);
        const ts_packet_view v = view_packet(b, i);
        const auto known = seen.find(v.pid);
        if (known != seen.end()) {
            // The counter has 4 bits: moved on by one, 15 becomes 0. The upper half of the byte
            // stays as it was.
            p[3] = static_cast<unsigned char>((p[3] & 0xF0) | ((p[3] + known->second) & 0x0F));
            out += packet;
            continue;
        }
        // The first packet of each PID in b gets the discontinuity flag, 0x80 in the adaptation
        // field's flags byte, since its counter need not follow on from a.
        seen[v.pid] = 0;
        const int control = (p[3] >> 4) & 3;
        if ((control & 2) && p[4] >= 1) {  // an adaptation field with its flags byte
            p[5] |= 0x80;
            out += packet;
            continue;
        }
        // Room for the flags byte (and the length byte where there was no
        // adaptation field): the payload's last bytes go to a packet of
        // their own behind, and the PID's later counters move on by one.
        const size_t room = control == 1 ? 2 : 1;
        const std::string payload = packet.substr(v.payload);
        std::string first = packet.substr(0, 4);
        // Sets both the adaptation and payload bits and keeps the counter. The size stays 188: 4 +
        // 1 + 1 + 182, whether the payload had 184 or 183 bytes.
        first[3] = static_cast<char>((p[3] & 0xCF) | 0x30);
        first += static_cast<char>(1);
        first += static_cast<char>(0x80);
        first += payload.substr(0, payload.size() - room);
        const std::string tail = payload.substr(payload.size() - room);
        // The length 3 is given because the literal starts with zero bytes. A PES start keeps its
        // tail even if that is all 0xFF, as it may be real data.
        const bool pes = v.unit_start && payload.compare(0, 3, std::string("\0\0\1", 3)) == 0;
        if (!pes && tail.find_first_not_of('\xFF') == std::string::npos) {
            // A section's stuffing: nothing lost.
            out += first;
            continue;
        }
        std::string second = packet.substr(0, 4);
        // The second packet starts no unit, so its start bit is cleared, and it takes the next
        // counter value.
        second[1] = static_cast<char>(p[1] & ~0x40);
        second[3] = static_cast<char>(0x30 | ((p[3] + 1) & 0x0F));
        // Stuffing fills the packet up to the moved bytes: with room 2 it is 4 + 1 + 181 + 2 =
        // 188.
        second += static_cast<char>(183 - room);
        second += '\0';
        second += std::string(182 - room, '\xFF');
        second += tail;
        out += first + second;
        seen[v.pid] = 1;
    }
    return out;
}

std::string as_192_byte_packets(const std::string &ts) {
    const size_t n = packet_count(ts);
    std::string out;
    out.reserve(n * 192);
    for (size_t i = 0; i < n; ++i) {
        // 27 MHz arrival times, a packet every 100 us; copy permission 0.
        const uint32_t arrival = static_cast<uint32_t>(i * 2700) & 0x3FFFFFFF;
        out += static_cast<char>(arrival >> 24);
        out += static_cast<char>(arrival >> 16);
        out += static_cast<char>(arrival >> 8);
        out += static_cast<char>(arrival);
        out.append(ts, i * packet_size, packet_size);
    }
    return out;
}
