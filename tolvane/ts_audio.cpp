// The audio PES packets into frames on the timeline; see ts_audio.h.
#include "ts_audio.h"

#include <cstring>

#include "stream_time.h"

namespace {

// 1024 samples at 90 kHz, times the rate: the ticks of one frame are this / rate.
constexpr int64_t frame_ticks_times_rate = int64_t{1024} * 90000;

// The ticks of n frames at a rate in Hz, rounded down (n may be below 0).
int64_t frames_to_ticks(int64_t n, int32_t rate) {
    const int64_t product = n * frame_ticks_times_rate;
    const int64_t q = product / rate;
    return product % rate < 0 ? q - 1 : q;
}

ts_time timeline_time(const ts_audio *audio, int64_t frame) {
    return {audio->anchor.base,
            audio->anchor.ticks + frames_to_ticks(frame - audio->anchor_frames, audio->anchor_rate)};
}

void set_anchor(ts_audio *audio, ts_time at, int64_t frame) {
    audio->anchor_known = true;
    audio->anchor = at;
    audio->anchor_frames = frame;
}

// A frame goes into the store at the next place of the timeline. A change
// of rate starts the count again where the frame starts.
void store_on_timeline(ts_audio *audio, const unsigned char *frame, const adts_header *header) {
    const int32_t rate = rate_hz(header->sampling_frequency_index);
    const int64_t n = static_cast<int64_t>(audio->frames);
    if (rate != audio->anchor_rate) {
        set_anchor(audio, timeline_time(audio, n), n);
        audio->anchor_rate = rate;
    }
    const ts_time start = timeline_time(audio, n);
    if (!audio->first_known) {
        audio->first_known = true;
        audio->first = start;
    }
    store_frame(audio->store, frame, header->aac_frame_length, start);
    audio->frames += 1;
}

void store_lost(ts_audio *audio, int64_t missing) {
    if (missing > UINT32_MAX) missing = UINT32_MAX;
    store_lost_frames(audio->store, static_cast<uint32_t>(missing));
    audio->frames += static_cast<uint64_t>(missing);
}

// The held frames go out; `count` of them first, then `missing` lost
// frames and the suspect PTS as the timeline's anchor, then the rest.
void release_held(ts_audio *audio, size_t count, int64_t missing, bool take_suspect) {
    size_t at = 0;
    adts_header header;
    for (size_t i = 0; i < audio->held_frames; ++i) {
        if (i == count && take_suspect) {
            if (missing > 0) store_lost(audio, missing);
            set_anchor(audio, audio->suspect_time, static_cast<int64_t>(audio->frames));
            take_suspect = false;
        }
        decode_adts_header(audio->hold + at, &header);
        store_on_timeline(audio, audio->hold + at, &header);
        at += header.aac_frame_length;
    }
    if (take_suspect) {
        if (missing > 0) store_lost(audio, missing);
        set_anchor(audio, audio->suspect_time, static_cast<int64_t>(audio->frames));
    }
    audio->held = 0;
    audio->held_frames = 0;
    audio->suspect = false;
}

// The suspect PTS turned out to be damage: its frames go on the count.
void drop_suspect(ts_audio *audio) { release_held(audio, 0, 0, false); }

// Frames the timeline has no place for yet are held, as far as the room
// goes; with no more room a suspect PTS counts as damage.
void keep_frame(ts_audio *audio, const unsigned char *frame, const adts_header *header) {
    const bool holding = audio->suspect || !audio->anchor_known;
    if (holding && audio->held + header->aac_frame_length <= sizeof audio->hold) {
        std::memcpy(audio->hold + audio->held, frame, header->aac_frame_length);
        audio->held += header->aac_frame_length;
        audio->held_frames += 1;
        return;
    }
    if (holding) {
        if (!audio->anchor_known) set_anchor(audio, {audio->base, 0}, 0);
        drop_suspect(audio);
    }
    store_on_timeline(audio, frame, header);
}

// Keeps the whole frames at the start of the assembled bytes. When `whole`,
// the bytes are all there are up to here and a frame cut at their end goes on
// in the next PES; otherwise packets were lost at their end, a frame counts
// only when a sound header follows it, and what is left is dropped.
void take_frames(ts_audio *audio, bool whole) {
    size_t at = 0;
    const size_t filled = audio->assembled;
    const unsigned char *b = audio->pes;
    adts_header header;
    while (filled - at >= static_cast<size_t>(adts_header_size)) {
        if (!decode_adts_header(b + at, &header)) {
            at = filled;  // not ADTS from here to the end of this PES
            break;
        }
        const size_t end = at + header.aac_frame_length;
        if (end > filled) break;
        if (!whole && !sound_header_follows(b + at, header.aac_frame_length, filled - at)) break;
        keep_frame(audio, b + at, &header);
        at = end;
    }
    if (!whole) at = filled;
    std::memmove(audio->pes, audio->pes + at, filled - at);
    audio->assembled = filled - at;
}

// The PES in assembly is over: by the start of the next one, or the end of the input.
void finish_pes(ts_audio *audio) {
    if (audio->assembling) take_frames(audio, audio->pes_length == 0 || audio->pes_received >= audio->pes_length);
    audio->assembling = false;
}

// Whether a PTS stands more than half a frame away from where the count
// puts `frame`; *gap_frames: how many frames it is ahead, rounded.
bool disagrees(ts_time pts, ts_time expected, int32_t rate, int64_t *gap_frames) {
    const int64_t gap = pts.ticks - expected.ticks;
    const int64_t magnitude = gap < 0 ? -gap : gap;
    *gap_frames = (gap * rate + frame_ticks_times_rate / 2) / frame_ticks_times_rate;
    return magnitude * 2 * rate > frame_ticks_times_rate;
}

// A PES with a PTS begins; `frame` is where its first frame falls on the count.
void check_pts(ts_audio *audio, ts_time pts) {
    const int64_t frame = static_cast<int64_t>(audio->frames + audio->held_frames) + (audio->assembled > 0 ? 1 : 0);
    const int32_t rate = audio->anchor_rate;
    int64_t gap_frames = 0;
    if (audio->suspect) {
        // Confirmed when this PTS goes on from the suspect one.
        const ts_time from_suspect = {audio->suspect_time.base,
                                      audio->suspect_time.ticks +
                                          frames_to_ticks(frame - audio->suspect_frames, rate)};
        if (pts.base == audio->suspect_time.base && !disagrees(pts, from_suspect, rate, &gap_frames)) {
            const ts_time expected = timeline_time(audio, audio->suspect_frames);
            disagrees(audio->suspect_time, expected, rate, &gap_frames);
            release_held(audio, static_cast<size_t>(audio->suspect_frames - static_cast<int64_t>(audio->frames)),
                         gap_frames > 0 ? gap_frames : 0, true);
            return;
        }
        drop_suspect(audio);
    }
    if (!audio->anchor_known) {
        // The frames before the first PTS are counted back from it.
        set_anchor(audio, pts, frame);
        release_held(audio, 0, 0, false);
        return;
    }
    if (pts.base != audio->anchor.base) {
        set_anchor(audio, pts, frame);  // a new timestamp base: nothing lost
        return;
    }
    if (!disagrees(pts, timeline_time(audio, frame), rate, &gap_frames)) return;
    if (audio->counter_broke) {
        // Nothing is held or in assembly after a break: the lost frames come next.
        if (gap_frames > 0) store_lost(audio, gap_frames);
        set_anchor(audio, pts, frame + (gap_frames > 0 ? gap_frames : 0));
        return;
    }
    audio->suspect = true;
    audio->suspect_time = pts;
    audio->suspect_frames = frame;
}

void append_payload(ts_audio *audio, const unsigned char *bytes, size_t count) {
    if (audio->pes_length != 0 && count > audio->pes_length - audio->pes_received)
        count = audio->pes_length - audio->pes_received;  // stuffing past the end
    audio->pes_received += count;
    while (count > 0) {
        size_t room = sizeof audio->pes - audio->assembled;
        if (room == 0) {
            // A PES of unbounded length: its whole frames go out now.
            take_frames(audio, true);
            room = sizeof audio->pes - audio->assembled;
            if (room == 0) audio->assembled = 0;  // no frame in a whole buffer: not ADTS
            continue;
        }
        const size_t part = count < room ? count : room;
        std::memcpy(audio->pes + audio->assembled, bytes, part);
        audio->assembled += part;
        bytes += part;
        count -= part;
    }
    if (audio->pes_length != 0 && audio->pes_received == audio->pes_length) finish_pes(audio);
}

}  // namespace

void start_audio(ts_audio *audio, frame_store *store) {
    std::memset(audio, 0, offsetof(ts_audio, pes));
    audio->store = store;
    audio->pid = -1;
    start_continuity(&audio->continuity);
    audio->anchor_rate = 48000;
}

void switch_audio_pid(ts_audio *audio, int pid) {
    if (pid == audio->pid) return;
    finish_pes(audio);
    audio->pid = pid;
    start_continuity(&audio->continuity);
    audio->assembling = false;
    audio->assembled = 0;
}

void read_audio_packet(ts_audio *audio, const ts_packet *packet, pts_clock *clock) {
    bool repeated;
    const bool lost = packets_lost(&audio->continuity, packet, &repeated);
    if (!packet->has_payload || repeated) return;
    const unsigned char *payload = packet->payload;
    size_t count = packet->payload_size;
    if (lost) {
        audio->counter_broke = true;
        if (audio->assembling) {
            // The bytes before the hole are sound: their whole frames count.
            take_frames(audio, true);
            audio->assembled = 0;
            audio->assembling = false;
        }
    }
    if (packet->unit_start) {
        finish_pes(audio);
        size_t header_size;
        int64_t pts33;
        const bool has_pts = pes_header_pts(payload, count, &header_size, &pts33);
        if (header_size == 0) return;  // no PES header here: wait for the next one
        if (has_pts) {
            check_pts(audio, {audio->base, unwrap_pts(clock, pts33)});
            audio->counter_broke = false;
        }
        if (pes_length_too_short(payload, header_size)) return;
        audio->pes_length = pes_declared_payload(payload, header_size);
        audio->pes_received = 0;
        audio->assembling = true;
        payload += header_size;
        count -= header_size;
    }
    if (audio->assembling) append_payload(audio, payload, count);
}

void end_audio(ts_audio *audio) {
    if (audio->pid >= 0) finish_pes(audio);
    if (!audio->anchor_known) set_anchor(audio, {audio->base, 0}, 0);
    drop_suspect(audio);
}
