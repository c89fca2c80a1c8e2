// Frame 0 of the video; see video_pictures.h.
#include "video_pictures.h"

#include <cstring>

namespace {

bool is_mpeg2(unsigned stream_type) { return stream_type == 0x01 || stream_type == 0x02; }

// picture_incomplete: more bytes of the unit are needed to tell.
enum picture_kind { picture_unknown, picture_incomplete, picture_other, picture_random_access };

// Reads an unsigned Exp-Golomb number from bits[*bit...]; false past the end.
bool read_ue(const unsigned char *bits, size_t size, size_t *bit, uint32_t *value) {
    int zeros = 0;
    for (;;) {
        if (*bit >= size * 8) return false;
        const int b = (bits[*bit / 8] >> (7 - *bit % 8)) & 1;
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
    if (is_mpeg2(stream_type)) {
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

void classify_picture(video_pictures *video, picture_kind kind) {
    video->scanning = false;
    if (!video->picture_pts_known) return;
    const int64_t pts = video->picture_pts;
    if (kind == picture_random_access) {
        if (video->frame0_known) {
            video->done = true;  // the next decoder start point ends the search
            return;
        }
        video->frame0_known = true;
        video->frame0_pts = pts;
    } else if (video->frame0_known && pts < video->frame0_pts) {
        video->frame0_pts = pts;  // a leading picture shown before it
    }
}

// Finds the first picture of a video PES, across packets: start codes, and
// the few bytes behind each with emulation prevention bytes removed.
void scan_video(video_pictures *video, const unsigned char *p, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned char c = p[i];
        const bool start_code = c == 0x01 && video->zeros >= 2;
        if (video->unit_filled < 0) {
            video->zeros = c == 0x00 ? video->zeros + 1 : 0;
            if (start_code) {
                video->unit_filled = 0;
                video->zeros = 0;
            }
            continue;
        }
        if (c == 0x03 && video->zeros >= 2 && !is_mpeg2(video->stream_type)) {
            video->zeros = 0;  // an emulation prevention byte of H.264 and HEVC
            continue;
        }
        video->zeros = c == 0x00 ? video->zeros + 1 : 0;
        if (!start_code) video->unit[video->unit_filled++] = c;
        picture_kind kind =
            classify_unit(video->stream_type, video->unit, static_cast<size_t>(video->unit_filled));
        if (kind == picture_incomplete) {
            if (!start_code && video->unit_filled < static_cast<int>(sizeof video->unit)) continue;
            kind = start_code ? picture_unknown : picture_other;  // too short to tell
        }
        if (kind != picture_unknown) {
            classify_picture(video, kind);
            return;
        }
        // Not a picture: on to the next start code, or the unit it begins.
        if (start_code) {
            video->unit_filled = 0;
            video->zeros = 0;
        } else {
            video->unit_filled = -1;
        }
    }
}

}  // namespace

void start_video(video_pictures *video) {
    std::memset(video, 0, sizeof *video);
    video->pid = -1;
    video->cc = -1;
    video->unit_filled = -1;
}

void choose_video(video_pictures *video, int pid, unsigned stream_type) {
    video->pid = pid;
    video->stream_type = stream_type;
}

void read_video_packet(video_pictures *video, const ts_packet *packet, pts_clock *clock) {
    bool repeated;
    const bool lost = packets_lost(&video->cc, packet, &repeated);
    if (!packet->has_payload || repeated) return;
    const unsigned char *payload = packet->payload;
    size_t count = packet->payload_size;
    if (lost) video->scanning = false;
    if (packet->unit_start) {
        size_t header_size;
        int64_t pts33;
        video->picture_pts_known = pes_header_pts(payload, count, &header_size, &pts33);
        if (video->picture_pts_known) video->picture_pts = unwrap_pts(clock, pts33);
        if (header_size == 0) return;
        video->scanning = true;
        video->unit_filled = -1;
        video->zeros = 0;
        payload += header_size;
        count -= header_size;
    }
    if (video->scanning) scan_video(video, payload, count);
}
