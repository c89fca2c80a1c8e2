// tolvane: splits an ADTS AAC stream by channel configuration into trim text
// for a video editing script, and optionally into an AAC file of the target
// configuration's frames.
//
// In the order the data goes: command line and job setup; ADTS header and
// frame walk; survey pass; extraction pass and trim writer; the core that
// opens the input and runs the passes.

#include "tlv_para.h"

#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// ============================================================================
// Command line and job setup
// ============================================================================

static constexpr int name_base_limit = 1014;  // base + "_trim.txt" fills a text field

int32_t clamp_to_int32(long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void usage() {
    console_print(L"tolvane AACチャンネル区切り v0.01 \n");
    console_print(L"usage : tolvane [options] -i input.aac -o output\n");
    console_print(L"  -i in.aac   入力AACファイル名\n");
    console_print(L"  -o out      出力ファイル名 out_trim.txt out_trim.aac\n");
    console_print(L"\n");
    console_print(L"  -a          AACを出力する。\n");
    console_print(L"  -r          壊れた箇所を読み飛ばして続ける。\n");
    console_print(L"  -t 0～8     抽出対象の音声チャンネルを指定できます。\n");
    console_print(L"\n");
    console_print(L"  -s \"+trim_s\" trim内に追加する文字列を指定できます。\n");
    console_print(L"  -e \"+trim_e\" trim(0+trim_s,1+trim_e)\n");
    console_print(L"  -h          ヘルプ\n");
    exit(1);
}

void tlv_para_init(tlv_para *para) {
    para->in_name[0] = L'\0';
    para->trim_name[0] = L'\0';
    para->aac_name[0] = L'\0';
    para->trim_s[0] = L'\0';
    para->trim_e[0] = L'\0';
    para->aac_out = 0;
    para->channel = -1;
    para->delay_ms = 0;
    para->resync = 0;
}

void read_options(tlv_para *para) {
    int option;
    while ((option = next_option("i:o:t:has:e:r")) != -1) {
        switch (option) {
        case 'i': option_text(para->in_name); break;
        case 'o': option_text(para->trim_name); break;
        case 't': para->channel = option_number(); break;
        case 'a': para->aac_out = 1; break;
        case 'r': para->resync = 1; break;
        case 's': option_text(para->trim_s); break;
        case 'e': option_text(para->trim_e); break;
        case 'h': usage();
        default: break;  // the parser has complained on standard error; go on
        }
    }
}

void validate_job(const tlv_para *para) {
    if (para->in_name[0] == L'\0') {
        console_print(L"AACファイルを指定してください。\n");
        exit(1);
    }
    // Unsigned sum: -1..8 maps to 0..9 without a signed overflow at INT32_MAX.
    if (static_cast<uint32_t>(para->channel) + 1u > 9u) {
        console_print(L"抽出対象音声チャンネル(-t)は0～8で指定してください。\n");
        exit(1);
    }
}

void derive_output_names(tlv_para *para) {
    wchar_t base[text_field_size];
    int length = 0;
    if (para->trim_name[0] != L'\0') {
        // An -o base is taken whole; a '.' in it is no extension.
        while (length < name_base_limit && para->trim_name[length] != L'\0') {
            base[length] = para->trim_name[length];
            ++length;
        }
    } else {
        // The last '.' of the input name, if not its first character, starts the extension.
        int last_dot = -1;
        while (length < name_base_limit && para->in_name[length] != L'\0') {
            base[length] = para->in_name[length];
            if (base[length] == L'.') last_dot = length;
            ++length;
        }
        if (last_dot >= 1) length = last_dot;
    }
    base[length] = L'\0';
    swprintf(para->trim_name, text_field_size, L"%ls_trim.txt", base);
    swprintf(para->aac_name, text_field_size, L"%ls_trim.aac", base);
}

void read_delay_from_name(tlv_para *para) {
    wchar_t lower[text_field_size];
    int i = 0;
    for (; para->in_name[i] != L'\0'; ++i) {
        wchar_t c = para->in_name[i];
        lower[i] = (c >= L'A' && c <= L'Z') ? c + 32 : c;
    }
    lower[i] = L'\0';

    const wchar_t *delay = wcsstr(lower, L"delay");
    if (delay == nullptr) return;
    const wchar_t *ms = wcsstr(delay, L"ms");
    if (ms == nullptr) return;
    console_print(L"delay test\n");
    wchar_t *stop = nullptr;
    long value = wcstol(delay + 5, &stop, 10);
    if (stop == ms) {
        para->delay_ms = clamp_to_int32(value);
        console_print(L"DELAY = %dms\n", para->delay_ms);
    } else {
        para->delay_ms = 0;
    }
}

void print_job(const tlv_para *para) {
    console_print(L"in  aacfile  = %ls\n", para->in_name);
    console_print(L"out trimfile = %ls\n", para->trim_name);
    if (para->aac_out) console_print(L"out aacfile  = %ls\n", para->aac_name);
}

// ============================================================================
// ADTS header and frame walk
// ============================================================================

static constexpr int frame_buffer_size = 8192;  // the largest 13-bit frame length fits

static const int32_t rate_table[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                       16000, 12000, 11025, 8000,  48000, 48000, 48000, 48000};

// Closes an output; false when any write to it failed.
static bool close_output(FILE *stream) {
    bool failed = ferror(stream) != 0;
    return fclose(stream) == 0 && !failed;
}

static int32_t low_32_bits(uint64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

clock_fields clock_of(int32_t ms) {
    return {(ms / 3600000) % 60, (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000};
}

int32_t rate_hz(unsigned sampling_frequency_index) {
    return rate_table[sampling_frequency_index & 0x0F];
}

// A frame is 1024 samples, so n frames last n * 1024000 / rate milliseconds,
// rounded down: every time of the program comes from here. The product stays
// below 2^64 up to 1.8e13 frames, a stream of more than 100 TB, since a frame
// is at least 7 bytes.
static uint64_t frames_to_ms_at(uint64_t n, int32_t rate) {
    return n * 1024000u / static_cast<uint64_t>(rate);
}

uint64_t frames_to_ms(uint64_t n, unsigned sampling_frequency_index) {
    return frames_to_ms_at(n, rate_hz(sampling_frequency_index));
}

// The stream time of a position n frames in, shifted by the delay of the name:
// where a change of configuration there is shown.
static uint64_t stream_ms(uint64_t n, unsigned sampling_frequency_index, int32_t delay_ms) {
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
        int c = read_byte(in);
        if (c == EOF) return header_end;
        frame[i] = static_cast<unsigned char>(c);
    }
    return decode_adts_header(frame, header);
}

bool read_adts_body(FILE *in, unsigned char *frame, unsigned aac_frame_length) {
    size_t body = aac_frame_length - adts_header_size;
    if (body == 0) return true;
    return fread(frame + adts_header_size, 1, body, in) == body;
}

// Both passes report a header that fails the test alike.
static const wchar_t broken_header_line[] = L"AACファイルが壊れているか未対応の形式です。\n";

// ---- the walk, with or without skipping damage (-r) ----

// Without -r the frames are read straight into the frame buffer, and the
// first header or body that fails ends the pass. With -r the walk looks ahead
// through a window of its own: a frame counts only when a valid header or the
// end of the input follows it, and anything else is skipped up to the next
// position where such a frame starts. The window holds the longest frame and
// the header behind it twice over, so that the walk still reads the input
// once, in order, with no seek (a pipe works), in constant memory.
static constexpr size_t resync_window_size = 4 * frame_buffer_size;

struct frame_walk {
    FILE *in;
    unsigned char *frame;  // the frame buffer: a whole frame from byte 0
    bool resync;           // -r
    bool report_damage;    // this pass prints a line for each damaged place
    int32_t delay_ms;      // as read from the name: damage lines are timed as changes are
    uint64_t frames_read;  // frames handed out so far
    unsigned rate_index;   // sampling_frequency_index of the last frame handed out
    // -r: window[at..filled) holds the input from byte `offset` on.
    unsigned char window[resync_window_size];
    size_t at, filled;
    uint64_t offset;
    bool input_ended;
};

enum frame_result { frame_ok, frame_end, frame_broken, frame_short };

// A pass from the first byte of the input; after the survey the input has
// been rewound to it.
static void start_pass(frame_walk *walk, const tlv_para *para, bool report_damage) {
    walk->report_damage = report_damage;
    walk->delay_ms = para->delay_ms;
    walk->frames_read = 0;
    walk->rate_index = 0;
    walk->at = 0;
    walk->filled = 0;
    walk->offset = 0;
    walk->input_ended = false;
}

static void start_walk(frame_walk *walk, FILE *in, unsigned char *frame, const tlv_para *para) {
    walk->in = in;
    walk->frame = frame;
    walk->resync = para->resync != 0;
    start_pass(walk, para, true);
}

// Makes `need` bytes ahead of the walk ready when the input still has them;
// returns how many are ready.
static size_t window_ahead(frame_walk *walk, size_t need) {
    size_t have = walk->filled - walk->at;
    if (have >= need || walk->input_ended) return have;
    memmove(walk->window, walk->window + walk->at, have);
    walk->at = 0;
    walk->filled = have;
    size_t wanted = sizeof walk->window - have;
    size_t got = fread(walk->window + have, 1, wanted, walk->in);
    walk->filled += got;
    if (got < wanted) walk->input_ended = true;  // the end of the input, or a read error
    return walk->filled - walk->at;
}

static void drop_ahead(frame_walk *walk, size_t count) {
    walk->at += count;
    walk->offset += count;
}

enum frame_place { frame_fits, frame_damaged, frame_past_end };

// Whether a frame starts at the walk's position that counts: its header
// passes the test, and a header that passes or the end of the input (fewer
// than 7 bytes) follows it.
static frame_place frame_at_walk(frame_walk *walk, adts_header *header) {
    if (decode_adts_header(walk->window + walk->at, header) != header_ok) return frame_damaged;
    size_t length = header->aac_frame_length;
    size_t have = window_ahead(walk, length + adts_header_size);
    if (have < length) return frame_past_end;
    if (have - length < adts_header_size) return frame_fits;
    adts_header next;
    return decode_adts_header(walk->window + walk->at + length, &next) == header_ok ? frame_fits
                                                                                    : frame_damaged;
}

static void print_damage_line(const frame_walk *walk, unsigned rate_index, bool last_frame_cut,
                              uint64_t start, uint64_t skipped) {
    clock_fields c = clock_of(low_32_bits(stream_ms(walk->frames_read, rate_index, walk->delay_ms)));
    if (last_frame_cut)
        console_print(L"%02d:%02d:%02d.%03d 最後のADTSフレームが欠けています。%llu バイトを捨てました。\n",
                      c.hours, c.minutes, c.seconds, c.millis, static_cast<unsigned long long>(skipped));
    else
        console_print(L"%02d:%02d:%02d.%03d 壊れたADTSデータを読み飛ばしました。位置 %llu から %llu バイト\n",
                      c.hours, c.minutes, c.seconds, c.millis, static_cast<unsigned long long>(start),
                      static_cast<unsigned long long>(skipped));
}

// Skips from the damaged place at the walk's position, a byte at a time, to
// the next frame that counts; true when there is one. The damage is timed as
// a change of configuration at the frame behind it would be.
static bool skip_damage(frame_walk *walk, frame_place damage) {
    uint64_t start = walk->offset;
    adts_header header;
    for (;;) {
        drop_ahead(walk, 1);
        size_t have = window_ahead(walk, adts_header_size);
        if (have < adts_header_size) {
            drop_ahead(walk, have);
            if (walk->report_damage)
                print_damage_line(walk, walk->rate_index, damage == frame_past_end, start,
                                  walk->offset - start);
            return false;
        }
        if (frame_at_walk(walk, &header) == frame_fits) {
            if (walk->report_damage)
                print_damage_line(walk, header.sampling_frequency_index, false, start,
                                  walk->offset - start);
            return true;
        }
    }
}

static frame_result next_frame_skipping_damage(frame_walk *walk, adts_header *header) {
    for (;;) {
        // 1 to 6 bytes after the last frame are ignored, as without -r.
        if (window_ahead(walk, adts_header_size) < adts_header_size) return frame_end;
        frame_place place = frame_at_walk(walk, header);
        if (place == frame_fits) break;
        if (!skip_damage(walk, place)) return frame_end;
    }
    memcpy(walk->frame, walk->window + walk->at, header->aac_frame_length);
    drop_ahead(walk, header->aac_frame_length);
    return frame_ok;
}

// The next frame, whole in the frame buffer. frame_short comes with the
// header decoded; with -r neither failure comes.
static frame_result next_frame(frame_walk *walk, adts_header *header) {
    frame_result got = frame_ok;
    if (walk->resync) {
        got = next_frame_skipping_damage(walk, header);
    } else {
        header_result read = read_adts_header(walk->in, walk->frame, header);
        if (read == header_end) return frame_end;
        if (read == header_broken) return frame_broken;
        if (!read_adts_body(walk->in, walk->frame, header->aac_frame_length)) return frame_short;
    }
    if (got == frame_ok) {
        walk->frames_read += 1;
        walk->rate_index = header->sampling_frequency_index;
    }
    return got;
}

// ============================================================================
// Survey pass
// ============================================================================

static void print_change_line(uint64_t ms, int channel) {
    clock_fields c = clock_of(low_32_bits(ms));
    console_print(L"%02d:%02d:%02d.%03d %dch\n", c.hours, c.minutes, c.seconds, c.millis, channel);
}

// The frame counts, and the configuration with the most frames (the lowest
// one on a tie) as the target.
static int summarise_survey(const uint64_t *config_frames, tlv_para *para) {
    console_print(L"走査結果 :");
    uint64_t best_count = 0;
    for (int c = 0; c < 8; ++c) {
        if (config_frames[c] == 0) continue;
        console_print(L" %dch=%llu", c, static_cast<unsigned long long>(config_frames[c]));
        if (config_frames[c] > best_count) {
            para->channel = c;
            best_count = config_frames[c];
        }
    }
    if (para->channel == -1) {
        console_print(L"抽出チャンネルを特定できませんでした。\n");
        return 0;
    }
    console_print(L"\n");
    return 1;
}

// Counts the frames of every configuration and logs each change.
static int survey_channels(frame_walk *walk, tlv_para *para, unsigned *rate_index) {
    uint64_t config_frames[8] = {};
    uint64_t frame_count = 0;
    int current_config = -1;
    adts_header header;
    for (;;) {
        frame_result got = next_frame(walk, &header);
        if (got == frame_end) break;
        if (got == frame_broken) {
            console_print(broken_header_line);
            return 0;
        }
        config_frames[header.channel_configuration] += 1;
        if (static_cast<int>(header.channel_configuration) != current_config) {
            current_config = static_cast<int>(header.channel_configuration);
            *rate_index = header.sampling_frequency_index;
            print_change_line(stream_ms(frame_count, *rate_index, para->delay_ms), current_config);
        }
        // The change line of a frame cut short is printed before the failure.
        if (got == frame_short) {
            console_print(L"AACファイルから読み込みに失敗しました。\n");
            return 0;
        }
        frame_count += 1;
    }
    return summarise_survey(config_frames, para);
}

// ============================================================================
// Extraction pass and trim writer
// ============================================================================

static constexpr int64_t no_run = -1;

// The frame loop's output files and state. Local to one run of the core.
struct extraction {
    FILE *trim;
    FILE *aac;
    uint64_t frame_count;  // processed frames; dropped ones are not counted
    int current_config;
    int64_t run_start;     // frame_count of the open run's first frame, or no_run
    unsigned rate_index;   // sampling_frequency_index of the open run's first frame
    int32_t run_count;
    int32_t carry;
    int64_t skip_frames;
    bool delay_pending;  // a negative delay waits for the first header's rate
};

delay_skip absorb_negative_delay(int32_t delay_ms, int32_t rate) {
    // 64 bits: delay_ms * rate overflows 32 bits below about -22 s at 96 kHz.
    int64_t p = static_cast<int64_t>(delay_ms) * rate / 1000;  // samples, truncated toward zero
    int64_t q = p / 512;  // half-frames of 512 samples, q <= 0
    int64_t skip = -((q - 1) / 2);
    int64_t carry = delay_ms + static_cast<int64_t>(frames_to_ms_at(static_cast<uint64_t>(skip), rate));
    return {skip, static_cast<int32_t>(carry)};
}

run_numbers measure_run(int64_t run_start, uint64_t frame_count, int32_t rate, int32_t delay_ms,
                        int32_t carry, bool aac_out) {
    run_numbers run;
    run.start_ms =
        static_cast<int64_t>(frames_to_ms_at(static_cast<uint64_t>(run_start), rate)) + delay_ms;
    run.length_ms = frames_to_ms_at(frame_count - static_cast<uint64_t>(run_start), rate);
    // start_ms is never negative here (a negative delay was absorbed), and
    // start_ms * 30 / 1001 is never halfway between integers, so this is the
    // rounded quotient.
    run.video_start = static_cast<int64_t>((static_cast<uint64_t>(run.start_ms) * 30u + 500u) / 1001u);
    uint64_t carried = run.length_ms * 30u + static_cast<uint64_t>(static_cast<int64_t>(carry));
    if (aac_out) {
        carry = static_cast<int32_t>(carried % 1001u);
        carried = run.length_ms * 30u + static_cast<uint64_t>(static_cast<int64_t>(carry));
    }
    run.carry = carry;
    run.video_end = static_cast<int64_t>(static_cast<uint64_t>(run.video_start) + carried / 1001u - 1u);
    return run;
}

// A negative delay becomes leading frames to drop and a residual at the rate
// of rate_index. With no rate known (no valid first header) nothing is dropped.
static void absorb_delay(tlv_para *para, bool rate_known, extraction *x) {
    if (rate_known) {
        delay_skip skip = absorb_negative_delay(para->delay_ms, rate_hz(x->rate_index));
        x->skip_frames = skip.skip_frames;
        x->carry = skip.carry;
    }
    para->delay_ms = 0;
    x->delay_pending = false;
    if (para->aac_out)
        console_print(L"%d ADTSフレームスキップしてAACを書きだします。%d\n",
                      static_cast<int>(x->skip_frames), x->carry);
}

static void write_trim_element(FILE *trim, const run_numbers *run, const tlv_para *para) {
    text_print(trim, L"trim(%lld", static_cast<long long>(run->video_start));
    text_print(trim, L"%ls", para->trim_s);
    text_print(trim, L",%lld", static_cast<long long>(run->video_end));
    text_print(trim, L"%ls)", para->trim_e);
}

static void close_run(const tlv_para *para, extraction *x) {
    run_numbers run = measure_run(x->run_start, x->frame_count, rate_hz(x->rate_index),
                                  para->delay_ms, x->carry, para->aac_out != 0);
    clock_fields start = clock_of(low_32_bits(static_cast<uint64_t>(run.start_ms)));
    clock_fields end = clock_of(low_32_bits(static_cast<uint64_t>(run.start_ms) + run.length_ms));
    console_print(L"%02d:%02d:%02d.%03d - %02d:%02d:%02d.%03d\n", start.hours, start.minutes,
                  start.seconds, start.millis, end.hours, end.minutes, end.seconds, end.millis);
    x->run_count += 1;
    if (x->run_count > 1) text_print(x->trim, L"++");
    x->carry = run.carry;
    write_trim_element(x->trim, &run, para);
    x->run_start = no_run;
}

// A run is open only while the frames are of the target configuration.
static void handle_frame(const tlv_para *para, const adts_header *header, const unsigned char *frame,
                         extraction *x) {
    int cfg = static_cast<int>(header->channel_configuration);
    if (cfg != x->current_config) {
        if (x->run_start != no_run) close_run(para, x);
        x->current_config = cfg;
    }
    if (cfg == para->channel) {
        if (x->run_start == no_run) {
            x->run_start = static_cast<int64_t>(x->frame_count);
            x->rate_index = header->sampling_frequency_index;
        }
        if (x->aac != nullptr &&
            fwrite(frame, 1, header->aac_frame_length, x->aac) != header->aac_frame_length)
            console_print(L"trim AACファイルの書き出しに失敗しました。\n");
    }
    x->frame_count += 1;
}

// A failure ends the pass, but the run open at that moment is closed first,
// as at the end of the stream: the trim text then describes exactly the
// frames in the AAC output.
static int fail_extraction(const tlv_para *para, extraction *x, const wchar_t *message) {
    if (x->run_start != no_run) close_run(para, x);
    console_print(message);
    return 0;
}

static int walk_frames(frame_walk *walk, tlv_para *para, extraction *x) {
    adts_header header;
    for (;;) {
        frame_result got = next_frame(walk, &header);
        if (x->delay_pending) {
            // Without the survey the first header names the rate; taken from
            // the walk itself, so that a pipe needs no rewind.
            bool rate_known = got == frame_ok || got == frame_short;
            if (rate_known) x->rate_index = header.sampling_frequency_index;
            absorb_delay(para, rate_known, x);
        }
        if (got == frame_end) break;
        if (got == frame_broken) return fail_extraction(para, x, broken_header_line);
        if (got == frame_short)
            return fail_extraction(para, x, L"AACファイルからの読み込みに失敗しました。\n");
        if (x->skip_frames > 0) {
            x->skip_frames -= 1;
            continue;
        }
        handle_frame(para, &header, walk->frame, x);
    }
    if (x->run_start != no_run) close_run(para, x);
    return 1;
}

// Second pass: writes the runs of the target configuration. After the
// survey the input is read again from its first byte; a pipe cannot be, and
// is refused before any output is made.
static int extract_channel(frame_walk *walk, tlv_para *para, bool surveyed, unsigned rate_index) {
    console_print(L"%dchを抽出します。\n", para->channel);
    if (surveyed && !rewind_input(walk->in)) {
        console_print(L"AACファイルを先頭に戻せませんでした。パイプからの入力には-tを指定してください。\n");
        return 0;
    }
    extraction x = {nullptr, nullptr, 0, -1, no_run, rate_index, 0, 0, 0, false};
    x.trim = open_by_name(para->trim_name, "w");
    if (x.trim == nullptr) {
        console_print(L"trimファイルを書き出しできませんでした。\n");
        return 0;
    }
    char *aac_buffer = nullptr;
    if (para->aac_out) {
        x.aac = open_by_name(para->aac_name, "wb");
        if (x.aac == nullptr) {
            console_print(L"trim AACファイルの書き出し開始に失敗しました。\n");
            fclose(x.trim);
            return 0;
        }
        aac_buffer = allocate_stream_buffer();
        setvbuf(x.aac, aac_buffer, _IOFBF, stream_buffer_size);
    }
    if (para->delay_ms < 0) {
        if (surveyed)
            absorb_delay(para, true, &x);
        else
            x.delay_pending = true;
    }
    // The survey has reported the damage already.
    start_pass(walk, para, !surveyed);
    int result = walk_frames(walk, para, &x);
    // A full disk shows only when the buffers are flushed: report it rather
    // than leave a cut output behind a clean run.
    if (!close_output(x.trim) && result) {
        console_print(L"trimファイルを書き出しできませんでした。\n");
        result = 0;
    }
    if (x.aac != nullptr && !close_output(x.aac) && result) {
        console_print(L"trim AACファイルの書き出しに失敗しました。\n");
        result = 0;
    }
    free_stream_buffer(aac_buffer);
    return result;
}

// ============================================================================
// The core
// ============================================================================

int tolvane(tlv_para *para) {
    char *in_buffer = allocate_stream_buffer();
    FILE *in = open_by_name(para->in_name, "rb");
    if (in == nullptr) {
        console_print(L"AACファイルを開けませんでした。\n");
        free_stream_buffer(in_buffer);
        return 0;
    }
    setvbuf(in, in_buffer, _IOFBF, stream_buffer_size);

    unsigned char frame[frame_buffer_size];
    frame_walk walk;
    start_walk(&walk, in, frame, para);
    unsigned rate_index = 0;
    bool surveyed = para->channel == -1;
    int result = 1;
    if (surveyed) result = survey_channels(&walk, para, &rate_index);
    if (result) result = extract_channel(&walk, para, surveyed, rate_index);
    // Released on every path: the fuzzer calls the core many times in one process.
    fclose(in);
    free_stream_buffer(in_buffer);
    return result;
}
