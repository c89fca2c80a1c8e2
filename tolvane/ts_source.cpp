// The transport stream's one reading; see ts_source.h.
#include "ts_source.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace {

void refuse(transport_stream *ts, ts_refusal refusal, int pid) {
    ts->refusal = refusal;
    ts->refused_pid = pid;
}

// The audio and the video that a new PMT names. -p is kept through updates;
// private data (0x06), where 192-byte streams may put ADTS, is tried when
// nothing else is, and refused at the end if it held no frame.
void choose_streams(transport_stream *ts, const program_streams *s) {
    if (ts->video.pid < 0 && s->first_video >= 0) choose_video(&ts->video, s->first_video, s->video_type);
    if (ts->audio.pid >= 0 && ts->wanted_pid >= 0) return;
    if (ts->wanted_pid >= 0) {
        if (s->wanted_listed && (s->wanted_type == 0x0F || s->wanted_type == 0x06))
            switch_audio_pid(&ts->audio, ts->wanted_pid);
        else
            refuse(ts, s->wanted_listed && s->wanted_type == 0x11 ? ts_refused_latm : ts_refused_no_adts,
                   ts->wanted_pid);
    } else if (s->first_adts >= 0) {
        switch_audio_pid(&ts->audio, s->first_adts);  // the first ADTS stream of this version
    } else if (ts->audio.pid < 0) {
        if (s->first_latm >= 0) refuse(ts, ts_refused_latm, s->first_latm);
        else if (s->first_private >= 0) switch_audio_pid(&ts->audio, s->first_private);
        else refuse(ts, ts_refused_no_adts, -1);
    }
}

void read_packet(transport_stream *ts, const unsigned char *bytes);

// A discontinuity flag on a stream whose flags have answered every base so
// far starts the next base, for audio and video alike, from here on.
void take_discontinuity(transport_stream *ts, uint32_t *stream_flag_base) {
    if (*stream_flag_base < ts->base) {
        *stream_flag_base = ts->base;
        return;
    }
    ts->base += 1;
    *stream_flag_base = ts->base;
    ts->audio.base = ts->base;
    ts->video.base = ts->base;
}

// Packets before the PMT that names the audio: kept as far as the room goes,
// so that a stream cut anywhere gives all its audio, as other demuxers give it.
void keep_early_packet(transport_stream *ts, const unsigned char *bytes) {
    if (ts->early_count + ts_packet_size > ts->early_size) {
        refuse(ts, ts_refused_no_adts, -1);  // no PMT this far: no program to read
        return;
    }
    std::memcpy(ts->early + ts->early_count, bytes, ts_packet_size);
    ts->early_count += ts_packet_size;
}

// Read once the audio is known; the program's tables among them are not read again.
void read_early_packets(transport_stream *ts) {
    const size_t count = ts->early_count;
    ts->early_count = 0;
    for (size_t at = 0; at < count; at += ts_packet_size) {
        const unsigned char *bytes = ts->early + at;
        if (!is_table_pid(&ts->tables, packet_pid(bytes))) read_packet(ts, bytes);
    }
}

void read_packet(transport_stream *ts, const unsigned char *bytes) {
    ts_packet packet;
    if (!read_packet_fields(bytes, &packet)) return;  // no sync, or marked damaged
    const bool table = is_table_pid(&ts->tables, packet.pid);
    if (ts->audio.pid < 0 && ts->refusal == ts_read_on && !table) {
        keep_early_packet(ts, bytes);
        return;
    }
    if (packet.pid == ts->audio.pid) {
        if (packet.discontinuity) take_discontinuity(ts, &ts->audio_flag_base);
        read_audio_packet(&ts->audio, &packet, &ts->clock);
    } else if (wants_video_packet(&ts->video, packet.pid)) {
        if (packet.discontinuity) take_discontinuity(ts, &ts->video_flag_base);
        read_video_packet(&ts->video, &packet, &ts->clock);
    } else if (table) {
        program_streams streams;
        if (read_table_packet(&ts->tables, &packet, ts->wanted_pid, &streams)) choose_streams(ts, &streams);
        if (ts->audio.pid >= 0) read_early_packets(ts);
    }
}

// Once the audio is known, most packets are of PIDs with no use here: they
// are passed over on their PID alone.
bool is_of_use(const transport_stream *ts, int pid) {
    return ts->audio.pid < 0 || pid == ts->audio.pid || is_table_pid(&ts->tables, pid) ||
           wants_video_packet(&ts->video, pid);
}

void print_refusal(const transport_stream *ts) {
    if (ts->refusal == ts_refused_latm)
        console_print(L"TSの音声(PID 0x%04X)はLATM形式のAACのため読めません。\n", ts->refused_pid);
    else if (ts->refused_pid >= 0)
        console_print(L"TSのPID 0x%04XにADTS形式のAAC音声がありません。\n", ts->refused_pid);
    else
        console_print(L"TSにADTS形式のAAC音声がありません。\n");
}

// What came of the reading, as its lines; true when the passes can run.
bool report_reading(const transport_stream *ts, const input_reader *input, stored_stream *stored) {
    // A read failure is no end of the recording: nothing is cut from a part of it.
    if (reader_failed(input)) {
        console_print(first_pass_read_failed_line);
        return false;
    }
    if (ts->refusal != ts_read_on) {
        print_refusal(ts);
        return false;
    }
    if (!finish_storing(&stored->frames) || !finish_picture_store(&stored->pictures)) return false;
    stored->delay_ms = transport_stream_delay(ts);
    if (stored->pictures.count > 0) {
        console_print(L"DELAY = %dms\n", stored->delay_ms);
        console_print(L"映像 = %lluフレーム (%ls)\n", static_cast<unsigned long long>(stored->pictures.count),
                      ts->video.count_all ? L"all" : L"decoded");
    } else {
        console_print(L"TSに映像がないため、DELAY = 0msとします。\n");
    }
    return true;
}

// Reads the stream into the open stores and prints what came of it. The
// reading's state is too large for the stack, and the packets before the
// PMT need their room (untouched, it takes no memory): without the memory
// for either, the run ends.
bool read_into_stores(input_reader *input, int packet_size, int32_t wanted_pid, bool count_all,
                      stored_stream *stored) {
    // malloc, not new: the program needs no C++ library at run time.
    transport_stream *ts = static_cast<transport_stream *>(std::malloc(sizeof(transport_stream)));
    unsigned char *early = static_cast<unsigned char *>(std::malloc(early_packets_size));
    bool ready = false;
    if (ts == nullptr || early == nullptr) {
        print_memory_line();
    } else {
        start_transport_stream(ts, &stored->frames, &stored->pictures, count_all, wanted_pid, early,
                               early_packets_size);
        read_transport_stream(ts, input, packet_size);
        ready = report_reading(ts, input, stored);
    }
    std::free(early);
    std::free(ts);
    return ready;
}

}  // namespace

void start_transport_stream(transport_stream *ts, frame_store *frames, picture_store *pictures, bool count_all,
                            int32_t wanted_pid, unsigned char *early, size_t early_size) {
    ts->wanted_pid = wanted_pid;
    ts->refusal = ts_read_on;
    ts->refused_pid = -1;
    start_tables(&ts->tables);
    ts->clock = {false, 0};
    ts->base = 0;
    ts->audio_flag_base = 0;
    ts->video_flag_base = 0;
    start_audio(&ts->audio, frames);
    start_video(&ts->video, pictures, count_all);
    ts->early = early;
    ts->early_size = early != nullptr ? early_size : 0;
    ts->early_count = 0;
}

namespace {

// The packets at hand, as far as they keep in step: most are of the video
// and pass on their first four bytes, or of no use and pass on their PID.
size_t read_run_of_packets(transport_stream *ts, const unsigned char *run, size_t count, size_t step) {
    size_t i = 0;
    while (ts->refusal == ts_read_on) {
        i = pass_video_packets(&ts->video, run, i, count, step);
        if (i == count) break;
        const unsigned char *bytes = run + i * step;
        if (bytes[0] != ts_sync_byte) break;
        if (is_of_use(ts, packet_pid(bytes))) read_packet(ts, bytes);
        ++i;
    }
    return i;
}

}  // namespace

void read_transport_stream(transport_stream *ts, input_reader *input, int packet_size) {
    packet_reader packets;
    start_packet_reader(&packets, input, packet_size);
    while (ts->refusal == ts_read_on) {
        size_t count = 0;
        const unsigned char *run = packets_at_hand(&packets, &count);
        if (run == nullptr) break;
        take_packets(&packets, read_run_of_packets(ts, run, count, packets.size));
    }
    end_audio(&ts->audio);
    end_video(&ts->video);
    if (ts->refusal == ts_read_on && ts->audio.frames == 0) refuse(ts, ts_refused_no_adts, ts->audio.pid);
}

int32_t transport_stream_delay(const transport_stream *ts) {
    const picture_store *pictures = ts->video.store;
    if (pictures->count == 0 || !ts->audio.first_known) return 0;
    const int64_t ms = (ts->audio.first.ticks - pictures->first.ticks) / pts_ticks_per_ms;  // toward zero
    if (ms > INT32_MAX) return INT32_MAX;
    if (ms < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(ms);
}

bool store_transport_stream(input_reader *input, int packet_size, int32_t wanted_pid, bool count_all, bool bodies,
                            const wchar_t *beside, stored_stream *stored) {
    if (!open_frame_store(&stored->frames, beside, bodies)) return false;
    if (!open_picture_store(&stored->pictures, beside)) {
        close_frame_store(&stored->frames);
        return false;
    }
    if (read_into_stores(input, packet_size, wanted_pid, count_all, stored)) return true;
    close_stored_stream(stored);
    return false;
}

void close_stored_stream(stored_stream *stored) {
    close_picture_store(&stored->pictures);
    close_frame_store(&stored->frames);
}
