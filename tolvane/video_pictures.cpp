// The pictures of the video; see video_pictures.h.
#include "video_pictures.h"

#include <cstring>

namespace {

// How far into a PES its picture's headers are looked for: past sequence
// headers, parameter sets and SEI messages (captions among them).
constexpr size_t picture_headers_reach = 8192;

bool is_mpeg2(unsigned stream_type) { return stream_type == 0x01 || stream_type == 0x02; }
bool is_avc(unsigned stream_type) { return stream_type == 0x1B; }

// Bits of a header from its first byte, for Exp-Golomb numbers; reading
// past the end sets `over` and gives zeros.
struct bit_reader {
    const unsigned char *bytes;
    size_t size;
    size_t bit;
    bool over;
};

uint32_t read_bit(bit_reader *r) {
    if (r->bit >= r->size * 8) {
        r->over = true;
        return 0;
    }
    const uint32_t b = (r->bytes[r->bit / 8] >> (7 - r->bit % 8)) & 1;
    r->bit += 1;
    return b;
}

uint32_t read_bits(bit_reader *r, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | read_bit(r);
    return value;
}

uint32_t read_ue(bit_reader *r) {
    int zeros = 0;
    while (read_bit(r) == 0) {
        if (r->over || ++zeros > 31) {
            r->over = true;
            return 0;
        }
    }
    return (uint32_t{1} << zeros) - 1 + read_bits(r, zeros);
}

int32_t read_se(bit_reader *r) {
    const uint32_t k = read_ue(r);
    return k & 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

void skip_scaling_list(bit_reader *r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && !r->over; ++j) {
        if (next != 0) next = (last + read_se(r) + 256) % 256;
        if (next != 0) last = next;
    }
}

bool has_chroma_fields(uint32_t profile) {
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        return true;
    default:
        return false;
    }
}

// The H.264 sequence parameter set as far as the slice header needs it: the
// width of frame_num, and whether pictures may be fields.
void read_avc_sps(video_pictures *video, const unsigned char *u, size_t size) {
    bit_reader r = {u, size, 8, false};
    const uint32_t profile = read_bits(&r, 8);
    read_bits(&r, 16);
    read_ue(&r);
    bool separate_colour_plane = false;
    if (has_chroma_fields(profile)) {
        const uint32_t chroma_format = read_ue(&r);
        if (chroma_format == 3) separate_colour_plane = read_bit(&r) != 0;
        read_ue(&r);
        read_ue(&r);
        read_bit(&r);
        if (read_bit(&r))
            for (int i = 0; i < (chroma_format != 3 ? 8 : 12); ++i)
                if (read_bit(&r)) skip_scaling_list(&r, i < 6 ? 16 : 64);
    }
    const uint32_t log2_max_frame_num = read_ue(&r) + 4;
    const uint32_t order_type = read_ue(&r);
    if (order_type == 0) {
        read_ue(&r);
    } else if (order_type == 1) {
        read_bit(&r);
        read_se(&r);
        read_se(&r);
        const uint32_t cycle = read_ue(&r);
        for (uint32_t i = 0; i < cycle && !r.over; ++i) read_se(&r);
    }
    read_ue(&r);
    read_bit(&r);
    read_ue(&r);
    read_ue(&r);
    const bool frame_mbs_only = read_bit(&r) != 0;
    if (r.over || log2_max_frame_num > 16) return;
    video->sps_known = true;
    video->separate_colour_plane = separate_colour_plane;
    video->log2_max_frame_num = static_cast<int>(log2_max_frame_num);
    video->frame_mbs_only = frame_mbs_only;
}

// An SEI NAL unit: whether one of its messages is a recovery point.
bool has_recovery_point(const unsigned char *u, size_t size) {
    size_t at = 1;
    while (at < size && u[at] != 0x80) {  // 0x80: the trailing bits
        uint32_t type = 0, length = 0;
        while (at < size && u[at] == 0xFF) type += u[at++];
        if (at >= size) return false;
        type += u[at++];
        while (at < size && u[at] == 0xFF) length += u[at++];
        if (at >= size) return false;
        length += u[at++];
        if (type == 6) return true;
        at += length;
    }
    return false;
}

void read_avc_slice(video_pictures *video, const unsigned char *u, size_t size) {
    coded_picture *p = &video->picture;
    p->idr = (u[0] & 0x1F) == 5;
    bit_reader r = {u, size, 8, false};
    read_ue(&r);
    const uint32_t slice_type = read_ue(&r) % 5;
    p->intra = slice_type == 2 || slice_type == 4;
    read_ue(&r);
    if (!video->sps_known) return;
    if (video->separate_colour_plane) read_bits(&r, 2);
    p->frame_num = read_bits(&r, video->log2_max_frame_num);
    if (!video->frame_mbs_only && read_bit(&r)) p->field = read_bit(&r) ? 2 : 1;
    if (r.over) p->field = 0;
}

// A unit behind a start code, `size` of its first bytes; true when the
// access unit's picture is known with it.
bool read_unit(video_pictures *video, const unsigned char *u, size_t size) {
    coded_picture *p = &video->picture;
    if (size == 0) return false;
    if (is_mpeg2(video->stream_type)) {
        const unsigned code = u[0];
        if (video->picture_found) {
            // The picture coding extension, right behind the picture header, tells fields.
            if (code == 0xB5 && size >= 4 && (u[1] >> 4) == 8) p->field = (u[3] & 3) == 3 ? 0 : (u[3] & 3);
            return true;
        }
        if (code == 0xB3 && size >= 5) video->frame_rate_code = u[4] & 0x0F;
        if (code == 0xB8 && size >= 5) video->gop_closed = (u[4] & 0x60) != 0;  // closed, or a broken link
        if (code == 0x00 && size >= 3) {
            const unsigned type = (u[2] >> 3) & 0x07;
            video->picture_found = true;
            p->intra = type == 1;
            p->bidirectional = type == 3;
            p->closed_gop = video->gop_closed;
        }
        return false;
    }
    if (is_avc(video->stream_type)) {
        const unsigned type = u[0] & 0x1F;
        if (type == 7) read_avc_sps(video, u, size);
        if (type == 6 && has_recovery_point(u, size)) p->recovery_point = true;
        if (type != 1 && type != 5) return false;
        read_avc_slice(video, u, size);
        video->picture_found = true;
        return true;
    }
    const unsigned type = (u[0] >> 1) & 0x3F;  // HEVC
    if (type >= 32) return false;
    p->intra = type >= 16 && type <= 23;
    p->idr = type >= 16 && type <= 20;  // IDR and BLA start the decoding afresh
    p->skipped_leading = type == 8 || type == 9;
    video->picture_found = true;
    return true;
}

// How long a picture is shown, in eighths of a tick, from the MPEG-2 frame
// rate code; 0 for none.
int64_t duration_of_rate_code(int code) {
    static const int64_t eighths[9] = {0, 30030, 30000, 28800, 24024, 24000, 14400, 12012, 12000};
    return code >= 1 && code <= 8 ? eighths[code] : 0;
}

// Whether the decoder outputs the picture, on what it has decoded before it
// (as libavcodec's decoders do, measured with ffprobe on cut recordings).
// MPEG-2: from the first I picture on, and its B pictures only once two
// reference pictures are there, or in a closed GOP. H.264: from the first I
// picture on (an IDR, a recovery point, or an I slice), less the pictures
// that that one leads (behind it in decode order, before it in display
// order). HEVC: everything, pictures before the first IRAP too, but the
// RASL pictures before it and those of the first IRAP (or of a BLA). Losses
// later on change nothing: the decoders conceal them.
bool decoder_outputs(video_pictures *video, const coded_picture *p) {
    if (is_mpeg2(video->stream_type)) {
        if (p->intra && !video->synced) {
            video->synced = true;
            video->references = 1;
            return true;
        }
        if (!video->synced) return false;
        if (!p->bidirectional) {
            video->references += 1;
            return true;
        }
        return video->references >= 2 || p->closed_gop;
    }
    if (is_avc(video->stream_type)) {
        if (!video->synced && (p->intra || p->idr || p->recovery_point)) {
            video->synced = true;
            video->sync_pts = p->pts;
            return true;
        }
        return video->synced && !is_earlier(p->pts, video->sync_pts);
    }
    if (p->intra) {
        video->skip_leading = !video->synced || p->idr;
        video->synced = true;
    }
    return !p->skipped_leading || (video->synced && !video->skip_leading);
}

void note_step(video_pictures *video, int64_t step) {
    int slot = -1;
    for (int i = 0; i < 8; ++i)
        if (video->step_counts[i] > 0 && video->steps[i] == step) slot = i;
    if (slot < 0) {
        slot = 0;  // a new step takes the place of the rarest
        for (int i = 1; i < 8; ++i)
            if (video->step_counts[i] < video->step_counts[slot]) slot = i;
        video->steps[slot] = step;
        video->step_counts[slot] = 0;
    }
    video->step_counts[slot] += 1;
}

void show_picture(video_pictures *video, ts_time pts) {
    if (video->shown_known && pts.base == video->last_shown.base) {
        const int64_t step = pts.ticks - video->last_shown.ticks;
        if (step > 0 && step < 90000) note_step(video, step);
    }
    video->shown_known = true;
    video->last_shown = pts;
    store_picture(video->store, pts);
}

// Into display order: a picture waits until no later one in decode order
// can be shown before it.
void queue_picture(video_pictures *video, ts_time pts) {
    int at = video->waiting_count;
    while (at > 0 && is_earlier(pts, video->waiting[at - 1])) {
        video->waiting[at] = video->waiting[at - 1];
        --at;
    }
    video->waiting[at] = pts;
    video->waiting_count += 1;
    if (video->waiting_count < reorder_depth) return;
    show_picture(video, video->waiting[0]);
    video->waiting_count -= 1;
    std::memmove(video->waiting, video->waiting + 1, sizeof video->waiting[0] * video->waiting_count);
}

// A picture's duration in ticks so far: the MPEG-2 frame rate, else 29.97.
int64_t picture_ticks(const video_pictures *video) {
    const int64_t eighths = duration_of_rate_code(video->frame_rate_code);
    return eighths > 0 ? eighths / 8 : 3003;
}

// The order the MPEG-2 decoder outputs its pictures in: a B picture at
// once, a reference picture when the next one is decoded (or at the end).
// That is display order, except after a loss: a reference picture whose
// next one is lost comes after the B pictures decoded behind it, and is
// shown one picture after the one before it.
void output_mpeg2_picture(video_pictures *video, ts_time pts, bool reference) {
    if (reference) {
        const bool had = video->reference_held;
        const ts_time before = video->held_reference;
        video->reference_held = true;
        video->held_reference = pts;
        if (!had) return;
        pts = before;
    }
    if (video->shown_known && is_earlier(pts, video->last_shown))
        pts = {video->last_shown.base, video->last_shown.ticks + picture_ticks(video)};
    show_picture(video, pts);
}


// An access unit's picture, in decode order. The second field of a pair is
// no picture of its own.
void take_picture(video_pictures *video, coded_picture *p) {
    if (p->field != 0) {
        const bool pairs = video->open_field && video->field_pair.field != p->field &&
                           (is_mpeg2(video->stream_type) || video->field_pair.frame_num == p->frame_num);
        video->open_field = !pairs;
        video->field_pair = *p;
        if (pairs) return;
    } else {
        video->open_field = false;
    }
    if (!p->pts_known) {
        if (!video->last_known) return;  // nothing to place it by
        p->pts = {video->last_pts.base, video->last_pts.ticks + picture_ticks(video)};
    }
    video->last_known = true;
    video->last_pts = p->pts;
    const bool output = decoder_outputs(video, p);
    if (video->count_all) queue_picture(video, p->pts);
    else if (output && is_mpeg2(video->stream_type)) output_mpeg2_picture(video, p->pts, !p->bidirectional);
    else if (output) queue_picture(video, p->pts);
}

// The access unit ends (a new PES, a loss, the end): its picture, if its
// headers came, is taken.
void finish_access_unit(video_pictures *video) {
    if (video->reading_unit && video->unit_filled > 0)
        read_unit(video, video->unit, static_cast<size_t>(video->unit_filled));
    if (video->reading_unit && video->picture_found) take_picture(video, &video->picture);
    video->reading_unit = false;
    video->picture_found = false;
}

// The headers of the access unit are read: its picture, if they told it,
// is taken.
void end_headers(video_pictures *video, int zeros) {
    video->unit_filled = -1;
    video->zeros = zeros;
    finish_access_unit(video);
}

// A unit that fills the record tells all it can; true when the access
// unit's headers end with it. An MPEG-2 picture header with no extension
// right behind it is a frame's.
bool full_unit_ends_headers(video_pictures *video) {
    return read_unit(video, video->unit, sizeof video->unit) || video->picture_found;
}

// The start codes of a PES and the first bytes behind each, with the
// emulation prevention bytes of H.264 and HEVC removed, across packets, up
// to the access unit's picture. Both need two zero bytes before them: after
// a byte that is not zero, the bytes up to the next zero are passed over or
// put into the unit as a block. The unit's fill and the run of zeros are
// kept in locals while the bytes go by: a byte stored into the unit might
// alias them, and they would be fetched from the record again for each byte.
void scan_video(video_pictures *video, const unsigned char *p, size_t count) {
    const bool mpeg2 = is_mpeg2(video->stream_type);
    const int unit_size = static_cast<int>(sizeof video->unit);
    int filled = video->unit_filled;  // -1: looking for a start code
    int zeros = video->zeros;
    size_t i = 0;
    for (;;) {
        if (filled == unit_size) {
            if (full_unit_ends_headers(video)) {
                end_headers(video, zeros);
                return;
            }
            filled = -1;  // the rest of this unit tells nothing
        }
        if (i == count) break;
        if (zeros == 0) {
            size_t run = count - i;
            if (filled >= 0 && run > static_cast<size_t>(unit_size - filled)) run = static_cast<size_t>(unit_size - filled);
            const void *zero = std::memchr(p + i, 0x00, run);
            if (zero != nullptr) run = static_cast<size_t>(static_cast<const unsigned char *>(zero) - (p + i));
            if (run > 0) {
                if (filled >= 0) {
                    std::memcpy(video->unit + filled, p + i, run);
                    filled += static_cast<int>(run);
                }
                i += run;
                continue;
            }
        }
        const unsigned char c = p[i++];
        const bool start_code = c == 0x01 && zeros >= 2;
        if (filled < 0) {
            zeros = c == 0x00 ? zeros + 1 : 0;
            if (start_code) {
                filled = 0;
                zeros = 0;
            }
            continue;
        }
        if (c == 0x03 && zeros >= 2 && !mpeg2) {
            zeros = 0;
            continue;
        }
        if (start_code) {
            // The unit ends; the zeros of this start code went into it, which no header minds.
            if (read_unit(video, video->unit, static_cast<size_t>(filled))) {
                end_headers(video, zeros);
                return;
            }
            filled = 0;
            zeros = 0;
            continue;
        }
        zeros = c == 0x00 ? zeros + 1 : 0;
        video->unit[filled++] = c;
    }
    video->unit_filled = filled;
    video->zeros = zeros;
    // The headers of a picture lie at the start of its PES: past them, a PES
    // that has shown none holds no picture that can be told.
    video->scanned += count;
    if (video->scanned > picture_headers_reach) finish_access_unit(video);
}

}  // namespace

void start_video(video_pictures *video, picture_store *store, bool count_all) {
    std::memset(video, 0, sizeof *video);
    video->pid = -1;
    start_continuity(&video->continuity);
    video->unit_filled = -1;
    video->store = store;
    video->count_all = count_all;
}

void choose_video(video_pictures *video, int pid, unsigned stream_type) {
    video->pid = pid;
    video->stream_type = stream_type;
}

void read_video_packet(video_pictures *video, const ts_packet *packet, pts_clock *clock) {
    bool repeated;
    const bool lost = packets_lost(&video->continuity, packet, &repeated);
    if (!packet->has_payload || repeated) return;
    const unsigned char *payload = packet->payload;
    size_t count = packet->payload_size;
    if (lost) {
        // The picture whose headers were being read is gone with its bytes.
        video->reading_unit = false;
        video->picture_found = false;
    }
    if (packet->unit_start) {
        finish_access_unit(video);
        size_t header_size;
        int64_t pts33;
        const bool has_pts = pes_header_pts(payload, count, &header_size, &pts33);
        if (header_size == 0) return;
        video->picture = coded_picture{};
        video->picture.pts_known = has_pts;
        if (has_pts) video->picture.pts = {video->base, unwrap_pts(clock, pts33)};
        video->reading_unit = true;
        video->unit_filled = -1;
        video->zeros = 0;
        video->scanned = 0;
        payload += header_size;
        count -= header_size;
    }
    if (video->reading_unit) scan_video(video, payload, count);
}

void end_video(video_pictures *video) {
    finish_access_unit(video);
    if (video->reference_held) output_mpeg2_picture(video, video->held_reference, false);
    for (int i = 0; i < video->waiting_count; ++i) show_picture(video, video->waiting[i]);
    video->waiting_count = 0;
    int64_t eighths = duration_of_rate_code(video->frame_rate_code);
    if (eighths == 0) {
        int best = -1;
        for (int i = 0; i < 8; ++i)
            if (video->step_counts[i] > 0 && (best < 0 || video->step_counts[i] > video->step_counts[best])) best = i;
        eighths = best >= 0 ? video->steps[best] * 8 : 24024;
    }
    video->store->duration_eighths = eighths;
}
