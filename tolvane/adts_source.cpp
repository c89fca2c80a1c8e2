// The frame walk over an ADTS stream; see adts_source.h.
//
// Without -r the frames are taken where they lie, and the first header or
// body that fails ends the pass. With -r a frame counts only when a valid
// header or the end of the input follows it, and anything else is skipped up
// to the next position where such a frame starts. The reader's buffer holds
// the longest frame and the header behind it many times over, so that the
// walk still reads the input once, in order, with no seek (a pipe works), in
// constant memory.
#include "adts_source.h"

namespace {

frame_result next_frame_in_place(input_reader *reader, source_frame *frame) {
    if (bytes_ahead(reader, adts_header_size) < adts_header_size)
        return reader_failed(reader) ? frame_unread : frame_end;
    if (!decode_adts_header(reader_bytes(reader), &frame->header)) return frame_broken;
    const size_t length = frame->header.aac_frame_length;
    if (bytes_ahead(reader, length) < length) return frame_short;
    frame->bytes = reader_bytes(reader);
    take_bytes(reader, length);
    return frame_ok;
}

// frame_unknown: the bytes that would tell were lost to a read failure,
// which is no end of the input.
enum frame_place { frame_fits, frame_damaged, frame_past_end, frame_unknown };

// Whether a frame starts at the reader's position that counts: its header
// passes the test, and a header that passes or the end of the input (fewer
// than 7 bytes) follows it.
frame_place frame_at(input_reader *reader, adts_header *header) {
    if (!decode_adts_header(reader_bytes(reader), header)) return frame_damaged;
    const size_t length = header->aac_frame_length;
    const size_t have = bytes_ahead(reader, length + adts_header_size);
    if (have < length + adts_header_size && reader_failed(reader)) return frame_unknown;
    if (have < length) return frame_past_end;
    if (have - length < adts_header_size) return frame_fits;
    return sound_header_follows(reader_bytes(reader), length, have) ? frame_fits : frame_damaged;
}

enum skip_end { skipped_to_frame, skipped_to_end, skip_failed };

// Skips from the damaged place at the reader's position, a byte at a time,
// to the next frame that counts, and notes what was skipped. A read failure
// on the way ends the skip unnoted: the pass fails there.
skip_end skip_damage(input_reader *reader, frame_place damage, source_frame *frame) {
    const uint64_t start = reader->offset;
    adts_header header;
    skip_end end = skipped_to_frame;
    for (;;) {
        take_bytes(reader, 1);
        const size_t have = bytes_ahead(reader, adts_header_size);
        if (have < adts_header_size && reader_failed(reader)) return skip_failed;
        if (have < adts_header_size) {
            take_bytes(reader, have);
            frame->last_frame_cut = damage == frame_past_end;
            end = skipped_to_end;
            break;
        }
        const frame_place place = frame_at(reader, &header);
        if (place == frame_unknown) return skip_failed;
        if (place == frame_fits) break;
    }
    frame->skipped_from = start;
    frame->skipped_bytes = reader->offset - start;
    return end;
}

frame_result next_frame_skipping_damage(input_reader *reader, source_frame *frame) {
    for (;;) {
        // 1 to 6 bytes after the last frame are ignored, as without -r.
        if (bytes_ahead(reader, adts_header_size) < adts_header_size)
            return reader_failed(reader) ? frame_unread : frame_end;
        const frame_place place = frame_at(reader, &frame->header);
        if (place == frame_fits) break;
        if (place == frame_unknown) return frame_unread;
        const skip_end skipped = skip_damage(reader, place, frame);
        if (skipped == skip_failed) return frame_unread;
        if (skipped == skipped_to_end) return frame_end;
    }
    frame->bytes = reader_bytes(reader);
    take_bytes(reader, frame->header.aac_frame_length);
    return frame_ok;
}

}  // namespace

frame_result next_adts_frame(adts_source *source, source_frame *frame) {
    return source->resync ? next_frame_skipping_damage(source->reader, frame)
                          : next_frame_in_place(source->reader, frame);
}
