// The frames of either source on one timeline; see frame_source.h.
#include "frame_source.h"

#include "platform.h"
#include "stream_time.h"

// Hands out frames from an ADTS stream or a frame store through one call, numbering them on a
// timeline that both kinds share. A start function binds the input and resets the counters;
// next_frame then fetches a frame, counts it and remembers its rate. Stretches lost in reception
// move the timeline on before the frame behind them is numbered. A stored source can also be
// marked and returned to, so that a pass may look ahead.
const wchar_t broken_header_line[] = L"AACファイルが壊れているか未対応の形式です。\n";
const wchar_t first_pass_read_failed_line[] = L"AACファイルから読み込みに失敗しました。\n";
const wchar_t cannot_rewind_line[] =
    L"AACファイルを先頭に戻せませんでした。パイプからの入力には-tを指定してください。\n";

namespace {

// The time a change of configuration at this point of the timeline would be
// shown at.
clock_text timeline_clock(const frame_source *source, unsigned rate_index) {
    return clock_text_of(stream_ms(source->frames, rate_index, source->delay_ms));
}

// The damage is timed as a change of configuration at the frame behind it
// would be, at that frame's rate, or at the end at the last frame's.
void print_damage_line(const frame_source *source, const source_frame *frame, unsigned rate_index) {
    const clock_text at = timeline_clock(source, rate_index);
    if (frame->last_frame_cut)
        console_print(L"%ls 最後のADTSフレームが欠けています。%llu バイトを捨てました。\n", at.text,
                      static_cast<unsigned long long>(frame->skipped_bytes));
    else
        console_print(L"%ls 壊れたADTSデータを読み飛ばしました。位置 %llu から %llu バイト\n", at.text,
                      static_cast<unsigned long long>(frame->skipped_from),
                      static_cast<unsigned long long>(frame->skipped_bytes));
}

// Frames lost in reception, at the time their first one would have had.
void take_lost_frames(frame_source *source, source_frame *frame, uint32_t missing) {
    // Printed before the count moves on, so the time is that of the first missing frame. The frame
    // behind the gap is not read yet, hence the rate of the last one.
    if (source->report_losses)
        console_print(L"%ls 音声が%uフレーム途切れています。\n", timeline_clock(source, source->rate_index).text,
                      missing);
    source->frames += missing;
    frame->lost_frames += missing;
}

// Loops over loss records until a frame or the end comes, so several in a row add up in
// lost_frames.
frame_result next_stored_frame(frame_source *source, source_frame *frame) {
    for (;;) {
        uint32_t missing = 0;
        // Taken anew for each record, so a mark points at the frame itself and not at a loss
        // record before it, whose count is already in frames_before_last.
        const uint64_t position = store_position(source->store);
        switch (next_stored_record(source->store, frame, &missing)) {
        case stored_frame:
            source->last_position = position;
            source->frames_before_last = source->frames;
            source->rate_before_last = source->rate_index;
            return frame_ok;
        case stored_end: return frame_end;
        case stored_unread: return frame_unread;
        case stored_lost: take_lost_frames(source, frame, missing); break;
        }
    }
}

}  // namespace

void start_adts_source(frame_source *source, input_reader *reader, bool resync, int32_t delay_ms) {
    source->kind = source_adts;
    source->adts = {reader, resync};
    source->store = nullptr;
    source->delay_ms = delay_ms;
    start_source_pass(source, true);
}

void start_stored_source(frame_source *source, frame_store *store, int32_t delay_ms) {
    source->kind = source_stored;
    source->adts = {nullptr, false};
    source->store = store;
    source->delay_ms = delay_ms;
    start_source_pass(source, true);
}

// Resets the counters alone; a second pass over the same input also needs rewind_source.
void start_source_pass(frame_source *source, bool report_losses) {
    source->report_losses = report_losses;
    source->frames = 0;
    source->rate_index = 0;
    source->last_position = 0;
    source->frames_before_last = 0;
    source->rate_before_last = 0;
}

frame_result next_frame(frame_source *source, source_frame *frame) {
    frame->lost_frames = 0;
    frame->skipped_bytes = 0;
    frame->last_frame_cut = false;
    frame_result got;
    if (source->kind == source_adts) {
        got = next_adts_frame(&source->adts, frame);
        // Without a frame behind the damage there is no header to take a rate from.
        if (frame->skipped_bytes > 0 && source->report_losses)
            print_damage_line(source, frame,
                              got == frame_ok ? frame->header.sampling_frequency_index : source->rate_index);
    } else {
        got = next_stored_frame(source, frame);
    }
    // Set after the losses are added: with 10 frames counted and 3 lost, the next frame starts at
    // 13 and the count becomes 14.
    frame->start = source->frames;
    if (got == frame_ok) {
        source->frames += 1;
        source->rate_index = frame->header.sampling_frequency_index;
    }
    return got;
}

bool rewind_source(frame_source *source) {
    return source->kind == source_adts ? rewind_reader(source->adts.reader) : rewind_store(source->store);
}

// For a stored source only, after a frame was handed out. Loss lines stay off until
// return_to_mark, or the look ahead would print them and the pass would repeat them.
source_mark mark_last_frame(frame_source *source) {
    const source_mark mark = {source->last_position, source->frames_before_last, source->rate_before_last,
                              source->report_losses};
    source->report_losses = false;
    return mark;
}

// The last_ and before_last fields keep the values of the look ahead until next_frame runs, so
// call that before marking again.
bool return_to_mark(frame_source *source, const source_mark *mark) {
    source->frames = mark->frames;
    source->rate_index = mark->rate_index;
    source->report_losses = mark->report_losses;
    return seek_store(source->store, mark->position);
}
