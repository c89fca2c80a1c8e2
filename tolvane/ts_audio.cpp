// The audio PES packets into frames; see ts_audio.h.
#include "ts_audio.h"

#include <cstring>

#include "stream_time.h"

namespace {

// 1024 samples at 90 kHz, times the rate: the ticks of one frame are this / rate.
constexpr int64_t frame_ticks_times_rate = int64_t{1024} * 90000;

// The ticks of n frames at a rate in Hz, rounded down.
int64_t frames_to_ticks(int64_t n, int32_t rate) { return n * frame_ticks_times_rate / rate; }

void keep_frame(ts_audio *audio, const unsigned char *frame, const adts_header *header) {
    if (audio->frames == 0) {
        // The first frame's PTS, from the PES it came in, or from the one
        // before it as far as frames go.
        audio->first_known = audio->anchor_known;
        if (audio->anchor_known)
            audio->first_pts = audio->anchor_pts -
                               frames_to_ticks(audio->anchor_frames, rate_hz(header->sampling_frequency_index));
    }
    store_frame(audio->store, frame, header->aac_frame_length);
    audio->frames += 1;
    audio->rate = rate_hz(header->sampling_frequency_index);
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

// A PES that starts later than the frames before it end means lost frames:
// round(gap / frame) of them.
void check_pts(ts_audio *audio, int64_t pts, bool discontinuity) {
    // A frame cut at the end of the PES before ends in this one.
    int64_t frames_now = static_cast<int64_t>(audio->frames) + (audio->assembled > 0 ? 1 : 0);
    if (audio->anchor_known && audio->frames > 0 && !discontinuity) {
        const int64_t gap =
            pts - (audio->anchor_pts + frames_to_ticks(frames_now - audio->anchor_frames, audio->rate));
        if (gap * 2 * audio->rate > frame_ticks_times_rate) {
            int64_t missing = (gap * audio->rate + frame_ticks_times_rate / 2) / frame_ticks_times_rate;
            if (missing > UINT32_MAX) missing = UINT32_MAX;
            store_lost_frames(audio->store, static_cast<uint32_t>(missing));
            audio->frames += static_cast<uint64_t>(missing);
            frames_now += missing;
        }
    }
    if (!audio->first_known && audio->frames > 0) {
        // The frames before came without a PTS: counted back from this one.
        audio->first_known = true;
        audio->first_pts = pts - frames_to_ticks(frames_now, audio->rate);
    }
    // A PTS that goes back is taken as it comes.
    audio->anchor_known = true;
    audio->anchor_pts = pts;
    audio->anchor_frames = frames_now;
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
    audio->cc = -1;
}

void switch_audio_pid(ts_audio *audio, int pid) {
    if (pid == audio->pid) return;
    finish_pes(audio);
    audio->pid = pid;
    audio->cc = -1;
    audio->assembling = false;
    audio->assembled = 0;
}

void read_audio_packet(ts_audio *audio, const ts_packet *packet, pts_clock *clock) {
    bool repeated;
    const bool lost = packets_lost(&audio->cc, packet, &repeated);
    if (!packet->has_payload || repeated) return;
    const unsigned char *payload = packet->payload;
    size_t count = packet->payload_size;
    if (lost && audio->assembling) {
        // The bytes before the hole are sound: their whole frames count.
        take_frames(audio, true);
        audio->assembled = 0;
        audio->assembling = false;
    }
    if (packet->unit_start) {
        finish_pes(audio);
        size_t header_size;
        int64_t pts33;
        const bool has_pts = pes_header_pts(payload, count, &header_size, &pts33);
        if (header_size == 0) return;  // no PES header here: wait for the next one
        if (has_pts) check_pts(audio, unwrap_pts(clock, pts33), packet->discontinuity);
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
}
