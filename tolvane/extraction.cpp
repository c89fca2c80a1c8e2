// The extraction pass; see extraction.h.
#include "extraction.h"

#include <algorithm>

#include "platform.h"
#include "stream_time.h"
#include "trim_writer.h"

namespace {

constexpr int64_t no_run = -1;

// Each written when an output is opened or a frame written, and again when
// the output, closed, turns out not to hold everything.
const wchar_t trim_write_failed_line[] = L"trimファイルを書き出しできませんでした。\n";
const wchar_t aac_write_failed_line[] = L"trim AACファイルの書き出しに失敗しました。\n";
// The extraction words its failed read "からの", the survey "から": the two
// lines differ on purpose.
const wchar_t extraction_read_failed_line[] = L"AACファイルからの読み込みに失敗しました。\n";

// The frame loop's output files and state. Local to one run of the core.
struct extraction {
    trim_chain trim;
    FILE *aac;
    int32_t target;        // the configuration extracted: -t, or the survey's choice
    int32_t delay_ms;      // the delay of the name; 0 once a negative one is absorbed
    uint64_t frame_count;  // processed frames; dropped ones are not counted
    int current_config;
    int64_t run_start;     // frame_count of the open run's first frame, or no_run
    unsigned rate_index;   // sampling_frequency_index of the open run's first frame
    int32_t carry;
    int64_t skip_frames;
    bool delay_pending;  // a negative delay waits for the first header's rate
    uint64_t target_frames;  // frames of the target that came, kept or dropped for the delay
    // Trims from a transport stream's pictures: the runs over every frame,
    // those dropped for the delay too, each holding the pictures whose
    // middle falls in it.
    picture_store *pictures;  // nullptr: trims from the times
    bool picture_ahead;       // ahead, number ahead_index: the next picture not placed yet
    ts_time ahead;
    uint64_t pictures_read;
    bool pictures_failed;
    int picture_config;
    bool picture_run_open;
    ts_time picture_run_start;
    ts_time last_frame_end;
    bool run_holds_picture;  // -a: the open run's frames go to the AAC output
    bool trim_written;
};

// Closes an output; false when any write to it failed. A full disk shows only
// when an output is flushed, so that a cut file is not left behind a clean run.
bool close_output(FILE *stream) {
    const bool failed = std::ferror(stream) != 0;
    return std::fclose(stream) == 0 && !failed;
}

}  // namespace

delay_skip absorb_negative_delay(int32_t delay_ms, int32_t rate) {
    // 64 bits: delay_ms * rate overflows 32 bits below about -22 s at 96 kHz.
    const int64_t p = static_cast<int64_t>(delay_ms) * rate / 1000;  // samples, truncated toward zero
    const int64_t q = p / 512;  // half-frames of 512 samples, q <= 0
    const int64_t skip = -((q - 1) / 2);
    const int64_t carry =
        delay_ms + static_cast<int64_t>(frames_to_ms_at(static_cast<uint64_t>(skip), rate));
    return {skip, static_cast<int32_t>(carry)};
}

namespace {

// Wide enough for every product of the trim numbers: a time below 2^52 ms
// (the most n frames can last) times a video frame count below 2^20.
typedef __int128 wide_int;

// Rounded down, by a d above 0, also for an n below 0: C++ division
// truncates toward zero.
wide_int floor_quotient(wide_int n, wide_int d) {
    const wide_int q = n / d;
    return n % d < 0 ? q - 1 : q;
}

wide_int floor_remainder(wide_int n, wide_int d) { return n - floor_quotient(n, d) * d; }

}  // namespace

// With a/b the video frames per millisecond (30/1001 at 30000/1001): the
// first video frame is the nearest to start_ms * a / b, halves up, and the
// last counts the length and the carry in, rounded down. That sum falls below
// 0 only for a run shorter than the residual of a negative delay taken at a
// lower sampling rate, at a rate of a few frames a second; it rounds down too.
run_numbers measure_run(int64_t run_start, uint64_t frame_count, int32_t rate, int32_t delay_ms,
                        int32_t carry, bool aac_out, video_rate video) {
    run_numbers run;
    run.start_ms =
        static_cast<int64_t>(frames_to_ms_at(static_cast<uint64_t>(run_start), rate)) + delay_ms;
    run.length_ms = frames_to_ms_at(frame_count - static_cast<uint64_t>(run_start), rate);
    const wide_int a = video.frames, b = video.ms;
    run.video_start = static_cast<int64_t>(floor_quotient(2 * wide_int{run.start_ms} * a + b, 2 * b));
    const wide_int length = wide_int{run.length_ms} * a;
    if (aac_out) carry = static_cast<int32_t>(floor_remainder(length + carry, b));
    run.carry = carry;
    run.video_end = static_cast<int64_t>(run.video_start + floor_quotient(length + carry, b) - 1);
    return run;
}

namespace {

// A negative delay becomes leading frames to drop and a residual at the rate
// of rate_index. With no rate known (no valid first header) nothing is dropped.
void absorb_delay(const tlv_para *para, bool rate_known, extraction *x) {
    if (rate_known) {
        const delay_skip skip = absorb_negative_delay(x->delay_ms, rate_hz(x->rate_index));
        x->skip_frames = skip.skip_frames;
        x->carry = skip.carry;
    }
    x->delay_ms = 0;
    x->delay_pending = false;
    if (para->aac_out)
        console_print(L"%d ADTSフレームスキップしてAACを書きだします。%d\n",
                      static_cast<int>(x->skip_frames), x->carry);
}

// ---- trims from pictures ----
// Times compared in eighths of a tick: a picture's middle, its PTS and half
// of its duration, is then a whole number.

ts_time in_eighths(ts_time t) { return {t.base, t.ticks * 8}; }

ts_time middle_of(const extraction *x, ts_time pts) {
    return {pts.base, pts.ticks * 8 + x->pictures->duration_eighths / 2};
}

ts_time end_of_frame(const source_frame *frame) {
    const int64_t ticks = int64_t{1024} * 90000 / rate_hz(frame->header.sampling_frequency_index);
    return {frame->time.base, frame->time.ticks + ticks};
}

void fetch_picture(extraction *x) {
    const read_status got = next_stored_picture(x->pictures, &x->ahead);
    x->picture_ahead = got == read_ok;
    if (got == read_ok) x->pictures_read += 1;
    if (got == read_failed) x->pictures_failed = true;
}

// Pictures whose middle comes before t belong to no run from t on.
void pass_pictures_before(extraction *x, ts_time t) {
    while (x->picture_ahead && is_earlier(middle_of(x, x->ahead), in_eighths(t))) fetch_picture(x);
}

// The pictures of the run [picture_run_start, end) as a trim; none: no trim.
void close_picture_run(extraction *x, ts_time end) {
    x->picture_run_open = false;
    pass_pictures_before(x, x->picture_run_start);
    if (!x->picture_ahead || !is_earlier(middle_of(x, x->ahead), in_eighths(end))) return;
    const int64_t first = static_cast<int64_t>(x->pictures_read - 1);
    int64_t last = first;
    for (fetch_picture(x); x->picture_ahead && is_earlier(middle_of(x, x->ahead), in_eighths(end)); fetch_picture(x))
        last = static_cast<int64_t>(x->pictures_read - 1);
    add_trim(&x->trim, first, last);
    x->trim_written = true;
}

// Whether the run that starts with `frame` holds a picture: it does when it
// lasts past the middle of the first picture from its start on. The frames
// ahead are read to tell, then `frame` is read again. False in *failed when
// the store failed.
bool run_holds_picture(frame_source *source, extraction *x, source_frame *frame, bool *failed) {
    pass_pictures_before(x, frame->time);
    if (!x->picture_ahead) return false;
    const ts_time middle = middle_of(x, x->ahead);
    const source_mark mark = mark_last_frame(source);
    ts_time end = end_of_frame(frame);
    bool holds = true;
    source_frame next;
    for (;;) {
        const frame_result got = next_frame(source, &next);
        if (got == frame_end) holds = is_earlier(middle, in_eighths(end));
        if (got != frame_ok) break;  // a failure is the pass's to meet
        if (static_cast<int32_t>(next.header.channel_configuration) != x->target) {
            holds = is_earlier(middle, in_eighths(next.time));
            break;
        }
        if (is_earlier(middle, in_eighths(next.time))) break;
        end = end_of_frame(&next);
    }
    *failed = !return_to_mark(source, &mark) || next_frame(source, frame) != frame_ok;
    return holds;
}

// Every frame of the pass, before any is dropped for the delay: the runs
// of the pictures open and close with them. True unless the look ahead failed.
bool track_picture_runs(frame_source *source, extraction *x, source_frame *frame) {
    const int cfg = static_cast<int>(frame->header.channel_configuration);
    // A new timestamp base: the run so far ends with its frames, and goes on
    // in the new base against the pictures there.
    if (x->picture_run_open && frame->time.base != x->last_frame_end.base) {
        close_picture_run(x, x->last_frame_end);
        x->picture_run_open = cfg == x->target;
        x->picture_run_start = frame->time;
    }
    if (cfg != x->picture_config) {
        if (x->picture_run_open) close_picture_run(x, frame->time);
        x->picture_config = cfg;
    }
    bool failed = false;
    if (cfg == x->target && !x->picture_run_open) {
        x->picture_run_open = true;
        x->picture_run_start = frame->time;
        if (x->aac != nullptr) x->run_holds_picture = run_holds_picture(source, x, frame, &failed);
    }
    x->last_frame_end = end_of_frame(frame);
    return !failed;
}

void close_run(const tlv_para *para, extraction *x) {
    const run_numbers run = measure_run(x->run_start, x->frame_count, rate_hz(x->rate_index),
                                        x->delay_ms, x->carry, para->aac_out != 0, para->video);
    const uint64_t start_ms = static_cast<uint64_t>(run.start_ms);
    console_print(L"%ls - %ls\n", clock_text_of(start_ms).text, clock_text_of(start_ms + run.length_ms).text);
    x->carry = run.carry;
    if (x->pictures == nullptr) add_trim(&x->trim, run.video_start, run.video_end);
    x->run_start = no_run;
}

// A run is open only while the frames are of the target configuration.
void handle_frame(const tlv_para *para, const source_frame *frame, extraction *x) {
    const adts_header *header = &frame->header;
    const int cfg = static_cast<int>(header->channel_configuration);
    if (cfg != x->current_config) {
        if (x->run_start != no_run) close_run(para, x);
        x->current_config = cfg;
    }
    if (cfg == x->target) {
        if (x->run_start == no_run) {
            x->run_start = static_cast<int64_t>(x->frame_count);
            x->rate_index = header->sampling_frequency_index;
        }
        if (x->aac != nullptr && (x->pictures == nullptr || x->run_holds_picture) &&
            std::fwrite(frame->bytes, 1, header->aac_frame_length, x->aac) != header->aac_frame_length)
            console_print(aac_write_failed_line);
    }
    x->frame_count += 1;
}

// Frames lost in reception: dropped for a negative delay as the frames they
// stand for would have been, else counted in the run around them but not copied.
void skip_lost_frames(uint64_t lost, extraction *x) {
    const uint64_t dropped = std::min(static_cast<uint64_t>(x->skip_frames), lost);
    x->skip_frames -= static_cast<int64_t>(dropped);
    x->frame_count += lost - dropped;
}

// A failure ends the pass, but the run open at that moment is closed first,
// as at the end of the stream: the trim text then describes exactly the
// frames in the AAC output.
int fail_extraction(const tlv_para *para, extraction *x, const wchar_t *message) {
    if (x->run_start != no_run) close_run(para, x);
    if (x->picture_run_open) close_picture_run(x, x->last_frame_end);
    console_print(message);
    return run_failed;
}

int walk_frames(frame_source *source, const tlv_para *para, extraction *x) {
    source_frame frame;
    for (;;) {
        const frame_result got = next_frame(source, &frame);
        if (x->delay_pending) {
            // Without the survey the first header names the rate; taken from
            // the walk itself, so that a pipe needs no rewind.
            const bool rate_known = got == frame_ok || got == frame_short;
            if (rate_known) x->rate_index = frame.header.sampling_frequency_index;
            absorb_delay(para, rate_known, x);
        }
        skip_lost_frames(frame.lost_frames, x);
        if (got == frame_end) break;
        if (got == frame_broken) return fail_extraction(para, x, broken_header_line);
        if (got == frame_short || got == frame_unread)
            return fail_extraction(para, x, extraction_read_failed_line);
        if (x->pictures != nullptr && !track_picture_runs(source, x, &frame))
            return fail_extraction(para, x, extraction_read_failed_line);
        if (static_cast<int32_t>(frame.header.channel_configuration) == x->target) x->target_frames += 1;
        if (x->skip_frames > 0) {
            x->skip_frames -= 1;
            continue;
        }
        handle_frame(para, &frame, x);
    }
    if (x->run_start != no_run) close_run(para, x);
    if (x->picture_run_open) close_picture_run(x, x->last_frame_end);
    if (x->pictures_failed) {
        console_print(extraction_read_failed_line);
        return run_failed;
    }
    return run_done;
}

}  // namespace

// After the survey the input is read again from its first byte; the core
// has refused a pipe before the survey, and a rewind that fails all the same
// is refused before any output is made.
int extract_channel(frame_source *source, const tlv_para *para, const survey_result *survey,
                    picture_store *pictures) {
    extraction x = {};
    x.pictures = pictures;
    x.picture_config = -1;
    x.target = survey != nullptr ? survey->target : para->channel;
    x.delay_ms = source->delay_ms;
    x.current_config = -1;
    x.run_start = no_run;
    // The survey's rate for a negative delay; without it, the first header's.
    x.rate_index = survey != nullptr ? survey->rate_at_last_change : 0;

    console_print(L"%dchを抽出します。\n", x.target);
    if (survey != nullptr && !rewind_source(source)) {
        console_print(cannot_rewind_line);
        return run_failed;
    }
    FILE *trim = open_by_name(para->trim_name, "w");
    if (trim == nullptr) {
        console_print(trim_write_failed_line);
        return run_failed;
    }
    start_trim_chain(&x.trim, trim, para);
    char *aac_buffer = nullptr;
    if (para->aac_out) {
        x.aac = open_by_name(para->aac_name, "wb");
        if (x.aac == nullptr) {
            console_print(L"trim AACファイルの書き出し開始に失敗しました。\n");
            std::fclose(trim);
            return run_failed;
        }
        aac_buffer = allocate_stream_buffer();
        if (aac_buffer == nullptr) {
            print_memory_line();
            std::fclose(x.aac);
            std::fclose(trim);
            return run_failed;
        }
        std::setvbuf(x.aac, aac_buffer, _IOFBF, stream_buffer_size);
    }
    if (x.delay_ms < 0) {
        if (survey != nullptr)
            absorb_delay(para, true, &x);
        else
            x.delay_pending = true;
    }
    // The survey has reported the damage already.
    start_source_pass(source, survey == nullptr);
    if (pictures != nullptr) {
        if (!rewind_picture_store(pictures)) x.pictures_failed = true;
        else fetch_picture(&x);
    }
    int result = walk_frames(source, para, &x);
    if (!close_output(trim) && result) {
        console_print(trim_write_failed_line);
        result = run_failed;
    }
    if (x.aac != nullptr && !close_output(x.aac) && result) {
        console_print(aac_write_failed_line);
        result = run_failed;
    }
    free_stream_buffer(aac_buffer);
    // The survey read other frames than this pass: the file changed between
    // the passes, and the runs are not those of either.
    if (result == run_done && survey != nullptr && x.target_frames != survey->target_frames) {
        console_print(L"入力ファイルが走査中に変わりました。\n");
        result = run_failed;
    }
    // A batch tells a stream without the target from one that had it.
    if (result == run_done && (x.target_frames == 0 || (pictures != nullptr && !x.trim_written))) {
        console_print(L"%dchのフレームはありませんでした。\n", x.target);
        result = run_target_absent;
    }
    return result;
}
