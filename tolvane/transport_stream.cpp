// Transport stream input: finds the audio of the first program, reassembles
// its PES packets into the ADTS frames they carry, writes those (with a gap
// record wherever frames were lost in reception) to the file that both passes
// then walk, and takes the delay of the audio against the first video picture
// from the timestamps.

#include "tlv_para.h"

#include <climits>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int pat_pid = 0x0000;
constexpr int64_t pts_period = int64_t{1} << 33;
// 1024 samples at 90 kHz, times the rate: the ticks of one frame are this / rate.
constexpr int64_t frame_ticks_times_rate = int64_t{1024} * 90000;

bool is_video_stream_type(unsigned type) {
    return type == 0x01 || type == 0x02 || type == 0x1B || type == 0x24;
}

// The CRC of PSI sections: polynomial 0x04C11DB7, most significant bit first,
// all ones at the start. A whole section with its CRC gives 0.
uint32_t section_crc(const unsigned char *bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint32_t>(bytes[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The PTS nearest to the one before, of either stream: a 33-bit clock that
// wrapped goes on counting.
int64_t unwrap_pts(ts_reader *ts, int64_t pts33) {
    if (!ts->pts_seen) {
        ts->pts_seen = true;
        ts->last_pts = pts33;
        return pts33;
    }
    int64_t step = (pts33 - ts->last_pts) % pts_period;
    if (step < 0) step += pts_period;
    if (step >= pts_period / 2) step -= pts_period;
    ts->last_pts += step;
    return ts->last_pts;
}

// The ticks of n frames at a rate in Hz, rounded down.
int64_t frames_to_ticks(int64_t n, int32_t rate) { return n * frame_ticks_times_rate / rate; }

// ---- PSI sections (PAT and PMT) -----------------------------------------------

// Collects the section that starts in a packet; the bytes of a section that
// spans packets follow in the packets behind it.
void collect_section(ts_section *section, const unsigned char *payload, size_t count, bool unit_start) {
    if (unit_start) {
        size_t pointer = payload[0];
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
    size_t room = sizeof section->bytes - section->filled;
    if (count > room) count = room;
    memcpy(section->bytes + section->filled, payload, count);
    section->filled += count;
}

// The section's length with its 3 header bytes once it is whole and sound; 0 before.
size_t whole_section(ts_section *section, unsigned table_id) {
    if (!section->collecting || section->filled < 3) return 0;
    size_t length = 3 + (((section->bytes[1] & 0x0Fu) << 8) | section->bytes[2]);
    if (section->filled < length) return 0;
    section->collecting = false;
    const unsigned char *s = section->bytes;
    // Too short for a header and the CRC, another table, not yet in force, or damaged.
    if (length < 12 || s[0] != table_id || (s[5] & 0x01) == 0 || section_crc(s, length) != 0) return 0;
    return length;
}

void read_pat(ts_reader *ts, const unsigned char *s, size_t length) {
    // Programs from byte 8 to the CRC: number (0 names the network PID), PMT PID.
    for (size_t at = 8; at + 4 <= length - 4; at += 4) {
        unsigned number = (s[at] << 8) | s[at + 1];
        if (number == 0) continue;
        int pid = ((s[at + 2] & 0x1F) << 8) | s[at + 3];
        if (pid != ts->pmt_pid) {
            ts->pmt_pid = pid;
            ts->pmt_version = -1;
            ts->pmt.collecting = false;
        }
        return;
    }
}

void finish_audio_pes(ts_reader *ts);

void choose_audio_pid(ts_reader *ts, int pid) {
    if (pid == ts->audio_pid) return;
    finish_audio_pes(ts);
    ts->audio_pid = pid;
    ts->audio_cc = -1;
    ts->pes_state = pes_waiting;
    ts->assembled = 0;
}

void refuse(ts_reader *ts, ts_refusal refusal, int pid) {
    ts->refusal = refusal;
    ts->refused_pid = pid;
}

void read_pmt(ts_reader *ts, const unsigned char *s, size_t length) {
    int version = (s[5] >> 1) & 0x1F;
    if (version == ts->pmt_version) return;
    ts->pmt_version = version;
    size_t at = 12 + (((s[10] & 0x0Fu) << 8) | s[11]);
    int first_adts = -1, first_latm = -1, first_private = -1, first_video = -1;
    unsigned video_type = 0, wanted_type = 0;
    bool wanted_listed = false;
    for (; at + 5 <= length - 4; at += 5 + (((s[at + 3] & 0x0Fu) << 8) | s[at + 4])) {
        unsigned type = s[at];
        int pid = ((s[at + 1] & 0x1F) << 8) | s[at + 2];
        if (type == 0x0F && first_adts < 0) first_adts = pid;
        if (type == 0x11 && first_latm < 0) first_latm = pid;
        if (type == 0x06 && first_private < 0) first_private = pid;
        if (is_video_stream_type(type) && first_video < 0) {
            first_video = pid;
            video_type = type;
        }
        if (pid == ts->wanted_pid && !wanted_listed) {
            wanted_listed = true;
            wanted_type = type;
        }
    }
    if (ts->video_pid < 0 && first_video >= 0) {
        ts->video_pid = first_video;
        ts->video_type = video_type;
    }
    if (ts->audio_pid >= 0 && ts->wanted_pid >= 0) return;  // -p is kept through updates
    // Private data (0x06) is where 192-byte streams may put ADTS: tried
    // when nothing else is, and refused at the end if it held no frame.
    if (ts->wanted_pid >= 0) {
        if (wanted_listed && (wanted_type == 0x0F || wanted_type == 0x06)) choose_audio_pid(ts, ts->wanted_pid);
        else refuse(ts, wanted_listed && wanted_type == 0x11 ? ts_refused_latm : ts_refused_no_adts, ts->wanted_pid);
    } else if (first_adts >= 0) {
        choose_audio_pid(ts, first_adts);  // the first ADTS stream of this version
    } else if (ts->audio_pid < 0) {
        if (first_latm >= 0) refuse(ts, ts_refused_latm, first_latm);
        else if (first_private >= 0) choose_audio_pid(ts, first_private);
        else refuse(ts, ts_refused_no_adts, -1);
    }
}

// ---- PES packets -----------------------------------------------------------

// The PTS of a PES header at the start of a payload, when it has one;
// *header_size is the size of the whole header, 0 when it is not in the payload.
bool pes_header_pts(const unsigned char *p, size_t count, size_t *header_size, int64_t *pts33) {
    *header_size = 0;
    if (count < 9 || p[0] != 0 || p[1] != 0 || p[2] != 1 || (p[6] & 0xC0) != 0x80) return false;
    size_t size = 9 + static_cast<size_t>(p[8]);
    if (size > count) return false;
    *header_size = size;
    if ((p[7] & 0x80) == 0 || p[8] < 5) return false;
    *pts33 = (static_cast<int64_t>((p[9] >> 1) & 0x07) << 30) | (static_cast<int64_t>(p[10]) << 22) |
             (static_cast<int64_t>(p[11] >> 1) << 15) | (static_cast<int64_t>(p[12]) << 7) | (p[13] >> 1);
    return true;
}

// ---- audio: ADTS frames out of the PES payloads ------------------------------

void write_bytes(ts_reader *ts, const unsigned char *bytes, size_t count) {
    if (fwrite(bytes, 1, count, ts->out) != count) ts->write_failed = true;
}

void emit_frame(ts_reader *ts, const unsigned char *frame, const adts_header *header) {
    if (ts->frames == 0) {
        // The first frame's PTS, from the PES it came in, or from the one
        // before it as far as frames go.
        ts->first_audio_known = ts->anchor_known;
        if (ts->anchor_known)
            ts->first_audio_pts = ts->anchor_pts - frames_to_ticks(ts->anchor_frames, rate_hz(header->sampling_frequency_index));
    }
    write_bytes(ts, frame, header->aac_frame_length);
    ts->frames += 1;
    ts->rate = rate_hz(header->sampling_frequency_index);
}

void emit_gap(ts_reader *ts, uint32_t missing) {
    unsigned char record[gap_record_size] = {0x00,
                                             static_cast<unsigned char>(missing >> 24),
                                             static_cast<unsigned char>(missing >> 16),
                                             static_cast<unsigned char>(missing >> 8),
                                             static_cast<unsigned char>(missing),
                                             0x00,
                                             0x00};
    write_bytes(ts, record, sizeof record);
    ts->frames += missing;
}

// Writes the whole frames at the start of the assembled bytes. When `whole`,
// the bytes are all there are up to here and a frame cut at their end goes on
// in the next PES; otherwise packets were lost at their end, a frame counts
// only when a sound header follows it, and what is left is dropped.
void take_frames(ts_reader *ts, bool whole) {
    size_t at = 0, filled = ts->assembled;
    const unsigned char *b = ts->pes;
    adts_header header;
    while (filled - at >= static_cast<size_t>(adts_header_size)) {
        if (decode_adts_header(b + at, &header) != header_ok) {
            at = filled;  // not ADTS from here to the end of this PES
            break;
        }
        size_t end = at + header.aac_frame_length;
        if (end > filled) break;
        adts_header next;
        if (!whole && (filled - end < static_cast<size_t>(adts_header_size) ||
                       decode_adts_header(b + end, &next) != header_ok))
            break;
        emit_frame(ts, b + at, &header);
        at = end;
    }
    if (!whole) at = filled;
    memmove(ts->pes, ts->pes + at, filled - at);
    ts->assembled = filled - at;
}

// The PES in assembly is over: by the start of the next one, or the end of the input.
void finish_audio_pes(ts_reader *ts) {
    if (ts->pes_state == pes_assembling) {
        bool whole = ts->pes_length == 0 || ts->pes_received >= ts->pes_length;
        take_frames(ts, whole);
    }
    ts->pes_state = pes_waiting;
}

// A PES that starts later than the frames before it end means lost frames:
// round(gap / frame) of them.
void check_audio_pts(ts_reader *ts, int64_t pts, bool discontinuity) {
    // A frame cut at the end of the PES before ends in this one.
    int64_t frames_now = static_cast<int64_t>(ts->frames) + (ts->assembled > 0 ? 1 : 0);
    if (ts->anchor_known && ts->frames > 0 && !discontinuity) {
        int64_t gap = pts - (ts->anchor_pts + frames_to_ticks(frames_now - ts->anchor_frames, ts->rate));
        if (gap * 2 * ts->rate > frame_ticks_times_rate) {
            int64_t missing = (gap * ts->rate + frame_ticks_times_rate / 2) / frame_ticks_times_rate;
            if (missing > UINT32_MAX) missing = UINT32_MAX;
            emit_gap(ts, static_cast<uint32_t>(missing));
            frames_now += missing;
        }
    }
    if (!ts->first_audio_known && ts->frames > 0) {
        // The frames before came without a PTS: counted back from this one.
        ts->first_audio_known = true;
        ts->first_audio_pts = pts - frames_to_ticks(frames_now, ts->rate);
    }
    // A PTS that goes back is taken as it comes.
    ts->anchor_known = true;
    ts->anchor_pts = pts;
    ts->anchor_frames = frames_now;
}

void append_audio(ts_reader *ts, const unsigned char *bytes, size_t count) {
    if (ts->pes_length != 0 && count > ts->pes_length - ts->pes_received)
        count = ts->pes_length - ts->pes_received;  // stuffing past the end
    ts->pes_received += count;
    while (count > 0) {
        size_t room = sizeof ts->pes - ts->assembled;
        if (room == 0) {
            // A PES of unbounded length: its whole frames go out now.
            take_frames(ts, true);
            room = sizeof ts->pes - ts->assembled;
            if (room == 0) ts->assembled = 0;  // no frame in a whole buffer: not ADTS
            continue;
        }
        size_t part = count < room ? count : room;
        memcpy(ts->pes + ts->assembled, bytes, part);
        ts->assembled += part;
        bytes += part;
        count -= part;
    }
    if (ts->pes_length != 0 && ts->pes_received == ts->pes_length) finish_audio_pes(ts);
}

void read_audio_packet(ts_reader *ts, const unsigned char *payload, size_t count, bool unit_start,
                       bool lost, bool discontinuity) {
    if (lost && ts->pes_state == pes_assembling) {
        // The bytes before the hole are sound: their whole frames count.
        take_frames(ts, true);
        ts->assembled = 0;
        ts->pes_state = pes_waiting;
    }
    if (unit_start) {
        finish_audio_pes(ts);
        size_t header_size;
        int64_t pts33;
        bool has_pts = pes_header_pts(payload, count, &header_size, &pts33);
        if (header_size == 0) return;  // no PES header here: wait for the next one
        if (has_pts) check_audio_pts(ts, unwrap_pts(ts, pts33), discontinuity);
        size_t declared = (payload[4] << 8) | payload[5];
        if (declared != 0 && declared + 6 < header_size) return;
        ts->pes_length = declared == 0 ? 0 : declared + 6 - header_size;
        ts->pes_received = 0;
        ts->pes_state = pes_assembling;
        payload += header_size;
        count -= header_size;
    }
    if (ts->pes_state == pes_assembling) append_audio(ts, payload, count);
}

// ---- video: frame 0 ------------------------------------------------------------

// picture_incomplete: more bytes of the unit are needed to tell.
enum picture_kind { picture_unknown, picture_incomplete, picture_other, picture_random_access };

// Reads an unsigned Exp-Golomb number from bits[*bit...]; false past the end.
bool read_ue(const unsigned char *bits, size_t size, size_t *bit, uint32_t *value) {
    int zeros = 0;
    for (;;) {
        if (*bit >= size * 8) return false;
        int b = (bits[*bit / 8] >> (7 - *bit % 8)) & 1;
        ++*bit;
        if (b) break;
        if (++zeros > 31) return false;
    }
    uint32_t rest = 0;
    for (int i = 0; i < zeros; ++i) {
        if (*bit >= size * 8) return false;
        rest = (rest << 1) | ((bits[*bit / 8] >> (7 - *bit % 8)) & 1);
        ++*bit;
    }
    *value = (uint32_t{1} << zeros) - 1 + rest;
    return true;
}

// What the unit behind a start code says about the picture it starts:
// unknown for units that come before a picture (sequence headers, parameter
// sets, SEI, delimiters).
picture_kind classify_unit(unsigned stream_type, const unsigned char *u, size_t size) {
    if (size == 0) return picture_incomplete;
    if (stream_type == 0x01 || stream_type == 0x02) {
        if (u[0] != 0x00) return picture_unknown;  // not a picture start code
        if (size < 3) return picture_incomplete;
        return ((u[2] >> 3) & 0x07) == 1 ? picture_random_access : picture_other;
    }
    if (stream_type == 0x1B) {
        const unsigned type = u[0] & 0x1F;
        if (type == 5) return picture_random_access;  // IDR
        if (type != 1) return picture_unknown;
        size_t bit = 8;
        uint32_t first_mb, slice_type;
        if (!read_ue(u, size, &bit, &first_mb) || !read_ue(u, size, &bit, &slice_type)) return picture_incomplete;
        slice_type %= 5;
        return slice_type == 2 || slice_type == 4 ? picture_random_access : picture_other;  // I, SI
    }
    const unsigned type = (u[0] >> 1) & 0x3F;  // HEVC
    if (type >= 32) return picture_unknown;
    return type >= 16 && type <= 23 ? picture_random_access : picture_other;  // IRAP
}

void classify_picture(ts_reader *ts, picture_kind kind) {
    ts->video_scanning = false;
    if (!ts->picture_pts_known) return;
    int64_t pts = ts->picture_pts;
    if (kind == picture_random_access) {
        if (ts->frame0_known) {
            ts->video_done = true;  // the next decoder start point ends the search
            return;
        }
        ts->frame0_known = true;
        ts->frame0_pts = pts;
    } else if (ts->frame0_known && pts < ts->frame0_pts) {
        ts->frame0_pts = pts;  // a leading picture shown before it
    }
}

// Finds the first picture of a video PES, across packets: start codes, and
// the few bytes behind each with emulation prevention bytes removed.
void scan_video(ts_reader *ts, const unsigned char *p, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        unsigned char c = p[i];
        bool start_code = c == 0x01 && ts->zeros >= 2;
        if (ts->unit_filled < 0) {
            ts->zeros = c == 0x00 ? ts->zeros + 1 : 0;
            if (start_code) {
                ts->unit_filled = 0;
                ts->zeros = 0;
            }
            continue;
        }
        if (c == 0x03 && ts->zeros >= 2 && ts->video_type != 0x01 && ts->video_type != 0x02) {
            ts->zeros = 0;  // an emulation prevention byte of H.264 and HEVC
            continue;
        }
        ts->zeros = c == 0x00 ? ts->zeros + 1 : 0;
        if (!start_code) ts->unit[ts->unit_filled++] = c;
        picture_kind kind = classify_unit(ts->video_type, ts->unit, static_cast<size_t>(ts->unit_filled));
        if (kind == picture_incomplete) {
            if (!start_code && ts->unit_filled < static_cast<int>(sizeof ts->unit)) continue;
            kind = start_code ? picture_unknown : picture_other;  // too short to tell
        }
        if (kind != picture_unknown) {
            classify_picture(ts, kind);
            return;
        }
        // Not a picture: on to the next start code, or the unit it begins.
        if (start_code) {
            ts->unit_filled = 0;
            ts->zeros = 0;
        } else {
            ts->unit_filled = -1;
        }
    }
}

void read_video_packet(ts_reader *ts, const unsigned char *payload, size_t count, bool unit_start,
                       bool lost) {
    if (lost) ts->video_scanning = false;
    if (unit_start) {
        size_t header_size;
        int64_t pts33;
        ts->picture_pts_known = pes_header_pts(payload, count, &header_size, &pts33);
        if (ts->picture_pts_known) ts->picture_pts = unwrap_pts(ts, pts33);
        if (header_size == 0) return;
        ts->video_scanning = true;
        ts->unit_filled = -1;
        ts->zeros = 0;
        payload += header_size;
        count -= header_size;
    }
    if (ts->video_scanning) scan_video(ts, payload, count);
}

// Whether a packet of a PID lost packets before it; a repeated packet is
// marked as such and left out.
bool packets_lost(int *last_cc, int cc, bool has_payload, bool discontinuity, bool *repeated) {
    *repeated = false;
    if (!has_payload) return false;  // the counter stays
    int last = *last_cc;
    *last_cc = cc;
    if (last < 0 || discontinuity) return false;
    if (cc == last) {
        *repeated = true;
        return false;
    }
    return cc != ((last + 1) & 0x0F);
}

// Packets before the PMT that names the audio: kept as far as the buffer
// goes, so that a stream cut anywhere gives all its audio, as other
// demuxers give it.
void keep_early_packet(ts_reader *ts, const unsigned char *packet) {
    if (ts->early_count + ts_packet_size > ts->early_size) return;
    memcpy(ts->early + ts->early_count, packet, ts_packet_size);
    ts->early_count += ts_packet_size;
}

// Read once the audio is known; the program's tables among them are not read again.
void read_early_packets(ts_reader *ts) {
    const size_t count = ts->early_count;
    ts->early_count = 0;
    for (size_t at = 0; at < count; at += ts_packet_size) {
        const unsigned char *packet = ts->early + at;
        const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
        if (pid != pat_pid && pid != ts->pmt_pid) read_transport_packet(ts, packet);
    }
}

}  // namespace

int transport_packet_size(const unsigned char *bytes, size_t count) {
    for (size_t size : {size_t{ts_packet_size}, size_t{m2ts_packet_size}}) {
        size_t sync = size - ts_packet_size;
        if (count < size || bytes[sync] != 0x47) continue;
        // The sync byte of up to two more packets, as far as the bytes reach.
        bool synced = true;
        for (size_t k = 1; k <= 2 && sync + k * size < count; ++k) synced = synced && bytes[sync + k * size] == 0x47;
        if (synced && (count == size || sync + size < count)) return static_cast<int>(size);
    }
    return 0;
}

void start_transport_stream(ts_reader *ts, FILE *out, int32_t wanted_pid, unsigned char *early,
                            size_t early_size) {
    memset(ts, 0, sizeof *ts);
    ts->out = out;
    ts->early = early;
    ts->early_size = early != nullptr ? early_size : 0;
    ts->wanted_pid = wanted_pid;
    ts->pmt_pid = -1;
    ts->pmt_version = -1;
    ts->refused_pid = -1;
    ts->audio_pid = -1;
    ts->video_pid = -1;
    ts->audio_cc = -1;
    ts->video_cc = -1;
    ts->unit_filled = -1;
}

void read_transport_packet(ts_reader *ts, const unsigned char *packet) {
    if (packet[0] != 0x47 || (packet[1] & 0x80) != 0) return;  // no sync, or marked damaged
    int pid = ((packet[1] & 0x1F) << 8) | packet[2];
    bool unit_start = (packet[1] & 0x40) != 0;
    unsigned control = (packet[3] >> 4) & 0x03;
    int cc = packet[3] & 0x0F;
    size_t at = 4;
    bool discontinuity = false;
    if (control & 0x02) {
        size_t length = packet[4];
        if (length > 183) return;
        if (length > 0) discontinuity = (packet[5] & 0x80) != 0;
        at += 1 + length;
    }
    bool has_payload = (control & 0x01) != 0 && at < static_cast<size_t>(ts_packet_size);
    const unsigned char *payload = packet + at;
    size_t count = static_cast<size_t>(ts_packet_size) - at;
    if (ts->audio_pid < 0 && ts->refusal == ts_read_on && pid != pat_pid && pid != ts->pmt_pid) {
        keep_early_packet(ts, packet);
        return;
    }
    bool repeated;
    if (pid == ts->audio_pid) {
        bool lost = packets_lost(&ts->audio_cc, cc, has_payload, discontinuity, &repeated);
        if (has_payload && !repeated) read_audio_packet(ts, payload, count, unit_start, lost, discontinuity);
    } else if (pid == ts->video_pid && !ts->video_done) {
        bool lost = packets_lost(&ts->video_cc, cc, has_payload, discontinuity, &repeated);
        if (has_payload && !repeated) read_video_packet(ts, payload, count, unit_start, lost);
    } else if (pid == pat_pid || pid == ts->pmt_pid) {
        if (!has_payload) return;
        bool is_pat = pid == pat_pid;
        ts_section *section = is_pat ? &ts->pat : &ts->pmt;
        collect_section(section, payload, count, unit_start);
        size_t length = whole_section(section, is_pat ? 0x00 : 0x02);
        if (length == 0) return;
        if (is_pat) read_pat(ts, section->bytes, length);
        else read_pmt(ts, section->bytes, length);
        if (ts->audio_pid >= 0) read_early_packets(ts);
    }
}

void end_transport_stream(ts_reader *ts) {
    if (ts->audio_pid >= 0) finish_audio_pes(ts);
    if (ts->refusal == ts_read_on && ts->frames == 0) refuse(ts, ts_refused_no_adts, ts->audio_pid);
}

namespace {

// Hands the packets of a run of bytes to the reader where they lie; a packet
// cut at the end waits in `cut` for the rest. A byte that is no sync byte
// where one should be is passed over, to the next place that has one.
struct packet_feed {
    int packet_size;
    size_t prefix;  // bytes before the sync byte: 0, or 4 in 192-byte packets
    unsigned char cut[m2ts_packet_size];
    size_t cut_size;
};

void feed_packets(packet_feed *f, ts_reader *ts, const unsigned char *bytes, size_t count) {
    const size_t size = static_cast<size_t>(f->packet_size);
    size_t at = 0;
    while (f->cut_size > 0 && at < count) {
        const size_t part = size - f->cut_size < count - at ? size - f->cut_size : count - at;
        memcpy(f->cut + f->cut_size, bytes + at, part);
        f->cut_size += part;
        at += part;
        if (f->cut[f->prefix] != 0x47) {
            memmove(f->cut, f->cut + 1, --f->cut_size);
        } else if (f->cut_size == size) {
            read_transport_packet(ts, f->cut + f->prefix);
            f->cut_size = 0;
        }
    }
    while (count - at >= size && ts->refusal == ts_read_on) {
        const unsigned char *packet = bytes + at + f->prefix;
        if (packet[0] != 0x47) {
            at += 1;
            continue;
        }
        at += size;
        // Most packets are of PIDs the reader has no use for: passed over here.
        const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
        if (ts->audio_pid >= 0 && pid != ts->audio_pid && pid != ts->pmt_pid && pid != pat_pid &&
            (pid != ts->video_pid || ts->video_done))
            continue;
        read_transport_packet(ts, packet);
    }
    if (count - at < size) {
        memcpy(f->cut, bytes + at, count - at);
        f->cut_size = count - at;
    }
}

// A regular file is read through views of it, 1 MiB at a time, from where
// the stream has got to up to the size the file had when the run began;
// false when it cannot be mapped, before anything was read so.
// False when the input is no regular file to look into; a view that cannot
// be made is a read error.
bool read_mapped(FILE *in, packet_feed *feed, ts_reader *ts, bool *read_failed) {
    uint64_t size, from;
    if (!regular_file_size(in, &size) || !input_position(in, &from) || size <= from) return false;
    for (uint64_t offset = from - from % map_view_size; offset < size && ts->refusal == ts_read_on;
         offset += map_view_size) {
        const size_t part = size - offset < map_view_size ? static_cast<size_t>(size - offset) : map_view_size;
        const unsigned char *view = map_view(in, offset, part);
        if (view == nullptr) {
            if (offset < from) return false;
            *read_failed = true;
            break;
        }
        const size_t skip = offset < from ? static_cast<size_t>(from - offset) : 0;
        feed_packets(feed, ts, view + skip, part - skip);
        unmap_view(view, part);
    }
    return true;
}

}  // namespace

bool read_transport_stream(FILE *in, const unsigned char *start, size_t count, unsigned char *block,
                           size_t block_size, int packet_size, ts_reader *ts) {
    packet_feed feed = {packet_size, static_cast<size_t>(packet_size - ts_packet_size), {}, 0};
    feed_packets(&feed, ts, start, count);
    bool read_failed = false;
    if (read_mapped(in, &feed, ts, &read_failed)) {
        end_transport_stream(ts);
        return !read_failed;
    }
    // Whole blocks: a read of at least the stream buffer's size goes
    // straight into the block, with no copy through the stream's buffer.
    // The first read takes what the stream's buffer holds behind the start.
    size_t wanted = block_size - count;
    while (ts->refusal == ts_read_on) {
        const size_t got = fread(block, 1, wanted, in);
        feed_packets(&feed, ts, block, got);
        if (got < wanted) break;
        wanted = block_size;
    }
    end_transport_stream(ts);
    return !std::ferror(in);
}

bool input_is_transport_stream(const wchar_t *name) {
    if (!is_regular_file(name)) return false;
    FILE *in = open_by_name(name, "rb");
    if (in == nullptr) return false;
    unsigned char bytes[ts_sniff_size];
    const size_t count = fread(bytes, 1, sizeof bytes, in);
    fclose(in);
    return transport_packet_size(bytes, count) != 0;
}

int32_t transport_stream_delay(const ts_reader *ts) {
    if (!ts->frame0_known || !ts->first_audio_known) return 0;
    int64_t ms = (ts->first_audio_pts - ts->frame0_pts) / 90;  // toward zero
    if (ms > INT32_MAX) return INT32_MAX;
    if (ms < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(ms);
}

bool read_gap_record(const unsigned char *bytes, uint32_t *missing) {
    if (bytes[0] != 0x00) return false;
    *missing = (static_cast<uint32_t>(bytes[1]) << 24) | (static_cast<uint32_t>(bytes[2]) << 16) |
               (static_cast<uint32_t>(bytes[3]) << 8) | bytes[4];
    return true;
}
