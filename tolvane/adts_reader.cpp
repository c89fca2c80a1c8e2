// The ADTS header and the frame walk that both passes share, with the window
// through which -r looks ahead.
#include "tlv_para.h"

#include <cstring>

namespace {

const int32_t rate_table[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                16000, 12000, 11025, 8000,  48000, 48000, 48000, 48000};

}  // namespace

clock_fields clock_of(int32_t ms) {
    return {(ms / 3600000) % 60, (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000};
}

int32_t low_32_bits(uint64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

int32_t rate_hz(unsigned sampling_frequency_index) {
    return rate_table[sampling_frequency_index & 0x0F];
}

// A frame is 1024 samples, so n frames last n * 1024000 / rate milliseconds,
// rounded down: every time of the program comes from here. The product stays
// below 2^64 up to 1.8e13 frames, a stream of more than 100 TB, since a frame
// is at least 7 bytes.
uint64_t frames_to_ms_at(uint64_t n, int32_t rate) {
    return n * 1024000u / static_cast<uint64_t>(rate);
}

uint64_t frames_to_ms(uint64_t n, unsigned sampling_frequency_index) {
    return frames_to_ms_at(n, rate_hz(sampling_frequency_index));
}

uint64_t stream_ms(uint64_t n, unsigned sampling_frequency_index, int32_t delay_ms) {
    return frames_to_ms(n, sampling_frequency_index) +
           static_cast<uint64_t>(static_cast<int64_t>(delay_ms));
}

// The fixed header, seven bytes, most significant bit first:
//
//   byte 0  SSSS SSSS  syncword bits 11-4, all ones
//   byte 1  SSSS ILLP  syncword bits 3-0, all ones; ID; layer; protection_absent
//   byte 2  OOFF FFRC  profile; sampling_frequency_index; private_bit;
//                      channel_configuration bit 2
//   byte 3  CCHh iiLL  channel_configuration bits 1-0; original_copy; home;
//                      copyright_identification_bit, _start;
//                      aac_frame_length bits 12-11
//   byte 4  LLLL LLLL  aac_frame_length bits 10-3
//   byte 5  LLLB BBBB  aac_frame_length bits 2-0; adts_buffer_fullness bits 10-6
//   byte 6  BBBB BBNN  adts_buffer_fullness bits 5-0;
//                      number_of_raw_data_blocks_in_frame
//
// Only the syncword is tested; the frame length covers a CRC, so a frame with
// one is read whole without looking at protection_absent.
header_result decode_adts_header(const unsigned char *bytes, adts_header *header) {
    if (bytes[0] != 0xFF || (bytes[1] & 0xF0) != 0xF0) return header_broken;
    header->sampling_frequency_index = (bytes[2] >> 2) & 0x0F;
    header->channel_configuration = ((bytes[2] & 0x01u) << 2) | (bytes[3] >> 6);
    header->aac_frame_length = ((bytes[3] & 0x03u) << 11) | (bytes[4] << 3) | (bytes[5] >> 5);
    // A length below the header's own size describes no frame.
    if (header->aac_frame_length < adts_header_size) return header_broken;
    return header_ok;
}

header_result read_adts_header(FILE *in, unsigned char *frame, adts_header *header) {
    // Byte by byte from the stream buffer: cheaper than a call of fread for
    // seven bytes, and the stream is this thread's alone.
    for (int i = 0; i < adts_header_size; ++i) {
        const int c = read_byte(in);
        if (c == EOF) return header_end;
        frame[i] = static_cast<unsigned char>(c);
    }
    return decode_adts_header(frame, header);
}

bool read_adts_body(FILE *in, unsigned char *frame, unsigned aac_frame_length) {
    const size_t body = aac_frame_length - adts_header_size;
    if (body == 0) return true;
    return std::fread(frame + adts_header_size, 1, body, in) == body;
}

const wchar_t broken_header_line[] = L"AACファイルが壊れているか未対応の形式です。\n";

// ---- the walk, with or without skipping damage (-r) ----

// Without -r the frames are read straight into the frame buffer, and the
// first header or body that fails ends the pass. With -r the walk looks ahead
// through a window of its own: a frame counts only when a valid header or the
// end of the input follows it, and anything else is skipped up to the next
// position where such a frame starts. The window holds the longest frame and
// the header behind it twice over, so that the walk still reads the input
// once, in order, with no seek (a pipe works), in constant memory.

void start_walk(frame_walk *walk, FILE *in, unsigned char *frame, const tlv_para *para) {
    walk->in = in;
    walk->frame = frame;
    walk->para = para;
    walk->delay_ms = para->delay_ms;
    walk->frames_file = false;
    walk->gap_frames = 0;
    walk->at = 0;
    walk->filled = 0;
    walk->offset = 0;
    walk->input_ended = false;
    walk->read_failed = false;
    start_pass(walk, true);
}

void start_walk_behind(frame_walk *walk, const unsigned char *bytes, size_t count) {
    std::memcpy(walk->window, bytes, count);
    walk->filled = count;
}

void start_pass(frame_walk *walk, bool report_damage) {
    walk->report_damage = report_damage;
    walk->frames_read = 0;
    walk->rate_index = 0;
}

bool rewind_walk(frame_walk *walk) {
    walk->at = 0;
    walk->filled = 0;
    walk->offset = 0;
    walk->input_ended = false;
    walk->read_failed = false;
    return rewind_input(walk->in);
}

namespace {

// Makes `need` bytes ahead of the walk ready when the input still has them;
// returns how many are ready.
size_t window_ahead(frame_walk *walk, size_t need) {
    const size_t have = walk->filled - walk->at;
    if (have >= need || walk->input_ended) return have;
    std::memmove(walk->window, walk->window + walk->at, have);
    walk->at = 0;
    walk->filled = have;
    const size_t wanted = sizeof walk->window - have;
    const size_t got = std::fread(walk->window + have, 1, wanted, walk->in);
    walk->filled += got;
    if (got < wanted) {
        walk->input_ended = true;
        walk->read_failed = std::ferror(walk->in) != 0;
    }
    return walk->filled - walk->at;
}

void drop_ahead(frame_walk *walk, size_t count) {
    walk->at += count;
    walk->offset += count;
}

// frame_unknown: the bytes that would tell were lost to a read error, which
// is no end of the input.
enum frame_place { frame_fits, frame_damaged, frame_past_end, frame_unknown };

// Whether a frame starts at the walk's position that counts: its header
// passes the test, and a header that passes or the end of the input (fewer
// than 7 bytes) follows it.
frame_place frame_at_walk(frame_walk *walk, adts_header *header) {
    if (decode_adts_header(walk->window + walk->at, header) != header_ok) return frame_damaged;
    const size_t length = header->aac_frame_length;
    const size_t have = window_ahead(walk, length + adts_header_size);
    if (have < length + adts_header_size && walk->read_failed) return frame_unknown;
    if (have < length) return frame_past_end;
    if (have - length < adts_header_size) return frame_fits;
    adts_header next;
    return decode_adts_header(walk->window + walk->at + length, &next) == header_ok ? frame_fits
                                                                                    : frame_damaged;
}

// The damage is timed as a change of configuration at the frame behind it
// would be: the frames read before it, with the delay of the name.
void print_damage_line(const frame_walk *walk, unsigned rate_index, bool last_frame_cut,
                       uint64_t start, uint64_t skipped) {
    const clock_fields c =
        clock_of(low_32_bits(stream_ms(walk->frames_read, rate_index, walk->delay_ms)));
    if (last_frame_cut)
        console_print(L"%02d:%02d:%02d.%03d 最後のADTSフレームが欠けています。%llu バイトを捨てました。\n",
                      c.hours, c.minutes, c.seconds, c.millis, static_cast<unsigned long long>(skipped));
    else
        console_print(L"%02d:%02d:%02d.%03d 壊れたADTSデータを読み飛ばしました。位置 %llu から %llu バイト\n",
                      c.hours, c.minutes, c.seconds, c.millis, static_cast<unsigned long long>(start),
                      static_cast<unsigned long long>(skipped));
}

// Skips from the damaged place at the walk's position, a byte at a time, to
// the next frame that counts; true when there is one. A read error on the
// way ends the skip without a line: the pass fails there.
bool skip_damage(frame_walk *walk, frame_place damage) {
    const uint64_t start = walk->offset;
    adts_header header;
    for (;;) {
        drop_ahead(walk, 1);
        const size_t have = window_ahead(walk, adts_header_size);
        if (have < adts_header_size && walk->read_failed) return false;
        if (have < adts_header_size) {
            drop_ahead(walk, have);
            if (walk->report_damage)
                print_damage_line(walk, walk->rate_index, damage == frame_past_end, start,
                                  walk->offset - start);
            return false;
        }
        const frame_place place = frame_at_walk(walk, &header);
        if (place == frame_unknown) return false;
        if (place == frame_fits) {
            if (walk->report_damage)
                print_damage_line(walk, header.sampling_frequency_index, false, start,
                                  walk->offset - start);
            return true;
        }
    }
}

frame_result next_frame_skipping_damage(frame_walk *walk, adts_header *header) {
    for (;;) {
        // 1 to 6 bytes after the last frame are ignored, as without -r.
        if (window_ahead(walk, adts_header_size) < adts_header_size)
            return walk->read_failed ? frame_unread : frame_end;
        const frame_place place = frame_at_walk(walk, header);
        if (place == frame_fits) break;
        if (place == frame_unknown) return frame_unread;
        if (!skip_damage(walk, place)) return walk->read_failed ? frame_unread : frame_end;
    }
    std::memcpy(walk->frame, walk->window + walk->at, header->aac_frame_length);
    drop_ahead(walk, header->aac_frame_length);
    return frame_ok;
}

// Frames lost in reception, at the time their first one would have had.
frame_result take_gap(frame_walk *walk) {
    if (walk->report_damage) {
        const clock_fields c =
            clock_of(low_32_bits(stream_ms(walk->frames_read, walk->rate_index, walk->delay_ms)));
        console_print(L"%02d:%02d:%02d.%03d 音声が%uフレーム途切れています。\n", c.hours, c.minutes,
                      c.seconds, c.millis, walk->gap_frames);
    }
    walk->frames_read += walk->gap_frames;
    return frame_gap;
}

}  // namespace

frame_result next_frame(frame_walk *walk, adts_header *header) {
    frame_result got = frame_ok;
    if (walk->para->resync && !walk->frames_file) {
        got = next_frame_skipping_damage(walk, header);
    } else {
        // Bytes read ahead that were not a TS did not start with a header either.
        if (walk->filled > walk->at) return frame_broken;
        const header_result read = read_adts_header(walk->in, walk->frame, header);
        if (read == header_end) return std::ferror(walk->in) ? frame_unread : frame_end;
        if (read == header_broken) {
            if (walk->frames_file && read_gap_record(walk->frame, &walk->gap_frames)) return take_gap(walk);
            return frame_broken;
        }
        if (!read_adts_body(walk->in, walk->frame, header->aac_frame_length)) return frame_short;
    }
    if (got == frame_ok) {
        walk->frames_read += 1;
        walk->rate_index = header->sampling_frequency_index;
    }
    return got;
}
