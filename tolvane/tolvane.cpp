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
#include <unistd.h>

// ============================================================================
// Command line and job setup
// ============================================================================

static constexpr int name_base_limit = 1014;  // base + "_trim.txt" fills a text field
// Longest text formatted at once: a job line with a 1023-character name, or a
// trim piece with a 1023-character text.
static constexpr int line_size = text_field_size + 128;

static bool is_kept_byte(wchar_t wc) { return wc >= kept_byte_base && wc <= kept_byte_base + 0xFF; }

// Glibc prints every non-ASCII character as '?' under the C locale; the
// console lines are Japanese, so a C or POSIX character type becomes C.UTF-8.
void set_program_locale() {
    setlocale(LC_ALL, "");
    const char *ctype = setlocale(LC_CTYPE, nullptr);
    if (ctype == nullptr || strcmp(ctype, "C") == 0 || strcmp(ctype, "POSIX") == 0)
        setlocale(LC_CTYPE, "C.UTF-8");
}

// long is 64 bits here; numbers are clamped as a 32-bit long clamps them, so
// that -t 4294967298 is refused instead of wrapping round to 2.
static int32_t clamp_to_int32(long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t number_from_argument(const char *argument) {
    return clamp_to_int32(strtol(argument, nullptr, 0));
}

void decode_argument(const char *argument, wchar_t *field) {
    mbstate_t state{};
    size_t left = strlen(argument);
    int count = 0;
    while (left > 0 && count < text_field_size - 1) {
        wchar_t wc = 0;
        size_t used = mbrtowc(&wc, argument, left, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || is_kept_byte(wc)) {
            // Keep the byte losslessly and start afresh behind it.
            field[count++] = static_cast<wchar_t>(kept_byte_base + static_cast<unsigned char>(*argument));
            argument += 1;
            left -= 1;
            state = mbstate_t{};
            continue;
        }
        field[count++] = wc;
        argument += used;
        left -= used;
    }
    field[count] = L'\0';
}

size_t encode_text(const wchar_t *text, char *out, size_t out_size) {
    mbstate_t state{};
    size_t count = 0;
    char piece[MB_LEN_MAX];
    for (; *text != L'\0'; ++text) {
        size_t length;
        if (is_kept_byte(*text)) {
            piece[0] = static_cast<char>(*text - kept_byte_base);
            length = 1;
        } else {
            length = wcrtomb(piece, *text, &state);
            if (length == static_cast<size_t>(-1)) {
                piece[0] = '?';
                length = 1;
                state = mbstate_t{};
            }
        }
        if (count + length >= out_size) break;
        memcpy(out + count, piece, length);
        count += length;
    }
    // Back to the initial shift state, for stateful encodings.
    size_t length = wcrtomb(piece, L'\0', &state);
    if (length != static_cast<size_t>(-1) && length > 1 && count + length - 1 < out_size) {
        memcpy(out + count, piece, length - 1);
        count += length - 1;
    }
    out[count] = '\0';
    return count;
}

// Formats wide text and writes it to a byte stream in the locale's encoding.
// stdout stays byte-oriented for the whole run, so console lines and kept
// bytes of file names come out in order. The buffer holds the longest text
// the program formats; should formatting fail all the same, nothing is
// written rather than a buffer the formatter left unspecified.
static void vprint_to(FILE *stream, const wchar_t *format, va_list args) {
    wchar_t line[line_size];
    line[0] = L'\0';
    if (vswprintf(line, line_size, format, args) < 0) return;
    char bytes[line_size * MB_LEN_MAX];
    size_t count = encode_text(line, bytes, sizeof bytes);
    fwrite(bytes, 1, count, stream);
}

void console_print(const wchar_t *format, ...) {
    va_list args;
    va_start(args, format);
    vprint_to(stdout, format, args);
    va_end(args);
}

// The trim text goes through the same encoding as the console.
static void text_print(FILE *stream, const wchar_t *format, ...) {
    va_list args;
    va_start(args, format);
    vprint_to(stream, format, args);
    va_end(args);
}

void usage() {
    console_print(L"tolvane AACチャンネル区切り v0.01 \n");
    console_print(L"usage : tolvane [options] -i input.aac -o output\n");
    console_print(L"  -i in.aac   入力AACファイル名\n");
    console_print(L"  -o out      出力ファイル名 out_trim.txt out_trim.aac\n");
    console_print(L"\n");
    console_print(L"  -a          AACを出力する。\n");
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
}

void read_options(int argc, char **argv, tlv_para *para) {
    int option;
    while ((option = getopt(argc, argv, "i:o:t:has:e:")) != -1) {
        switch (option) {
        case 'i': decode_argument(optarg, para->in_name); break;
        case 'o': decode_argument(optarg, para->trim_name); break;
        case 't': para->channel = number_from_argument(optarg); break;
        case 'a': para->aac_out = 1; break;
        case 's': decode_argument(optarg, para->trim_s); break;
        case 'e': decode_argument(optarg, para->trim_e); break;
        case 'h': usage();
        default: break;  // getopt has complained on standard error; go on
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

static constexpr size_t stream_buffer_size = 0x80000;  // 512 KiB for the large streams
// Page-aligned: the kernel copies into a misaligned buffer several times slower
// on some processors.
static constexpr size_t stream_buffer_alignment = 4096;
static constexpr int frame_buffer_size = 8192;  // the largest 13-bit frame length fits

static const int32_t rate_table[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                       16000, 12000, 11025, 8000,  48000, 48000, 48000, 48000};

// Without the buffer (no memory) the stream falls back on one of its own.
static char *allocate_stream_buffer() {
    return static_cast<char *>(aligned_alloc(stream_buffer_alignment, stream_buffer_size));
}

static FILE *open_by_name(const wchar_t *name, const char *mode) {
    char path[text_field_size * MB_LEN_MAX];
    encode_text(name, path, sizeof path);
    return fopen(path, mode);
}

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

// A frame is 1024 samples, so n frames last n * 1024000 / rate milliseconds.
// The product stays below 2^64 up to 1.8e13 frames, a stream of more than
// 100 TB, since a frame is at least 7 bytes.
static constexpr uint64_t frame_ms_numerator = 1024000;

uint64_t frames_to_ms(uint64_t n, unsigned sampling_frequency_index) {
    return n * frame_ms_numerator / static_cast<uint64_t>(rate_hz(sampling_frequency_index));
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
        int c = getc_unlocked(in);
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

// The next header of a walk; both passes report a broken one alike.
static header_result next_header(FILE *in, unsigned char *frame, adts_header *header) {
    header_result got = read_adts_header(in, frame, header);
    if (got == header_broken) console_print(L"AACファイルが壊れているか未対応の形式です。\n");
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
static int survey_channels(FILE *in, unsigned char *frame, tlv_para *para, unsigned *rate_index) {
    uint64_t config_frames[8] = {};
    uint64_t frame_count = 0;
    int current_config = -1;
    adts_header header;
    for (;;) {
        header_result got = next_header(in, frame, &header);
        if (got == header_end) break;
        if (got == header_broken) return 0;
        config_frames[header.channel_configuration] += 1;
        if (static_cast<int>(header.channel_configuration) != current_config) {
            current_config = static_cast<int>(header.channel_configuration);
            *rate_index = header.sampling_frequency_index;
            print_change_line(frames_to_ms(frame_count, *rate_index) +
                                  static_cast<uint64_t>(static_cast<int64_t>(para->delay_ms)),
                              current_config);
        }
        if (!read_adts_body(in, frame, header.aac_frame_length)) {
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
};

delay_skip absorb_negative_delay(int32_t delay_ms, int32_t rate) {
    // 64 bits: delay_ms * rate overflows 32 bits below about -22 s at 96 kHz.
    int64_t p = static_cast<int64_t>(delay_ms) * rate / 1000;  // samples, truncated toward zero
    int64_t q = p / 512;  // half-frames of 512 samples, q <= 0
    int64_t skip = -((q - 1) / 2);
    int64_t carry = delay_ms + skip * static_cast<int64_t>(frame_ms_numerator) / rate;
    return {skip, static_cast<int32_t>(carry)};
}

run_numbers measure_run(int64_t run_start, uint64_t frame_count, int32_t rate, int32_t delay_ms,
                        int32_t carry, bool aac_out) {
    run_numbers run;
    run.start_ms = run_start * static_cast<int64_t>(frame_ms_numerator) / rate + delay_ms;
    run.length_ms = (frame_count - static_cast<uint64_t>(run_start)) * frame_ms_numerator /
                    static_cast<uint64_t>(rate);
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

// Without the survey nothing names the stream's rate before the negative delay
// is absorbed: take it from the first frame's header, then rewind again.
static bool first_frame_rate_index(FILE *in, unsigned char *frame, unsigned *rate_index) {
    adts_header header;
    bool found = read_adts_header(in, frame, &header) == header_ok;
    if (found) *rate_index = header.sampling_frequency_index;
    fseeko(in, 0, SEEK_SET);
    return found;
}

static void start_delay_skip(FILE *in, unsigned char *frame, tlv_para *para, bool surveyed,
                             extraction *x) {
    if (para->delay_ms >= 0) return;
    if (surveyed || first_frame_rate_index(in, frame, &x->rate_index)) {
        delay_skip skip = absorb_negative_delay(para->delay_ms, rate_hz(x->rate_index));
        x->skip_frames = skip.skip_frames;
        x->carry = skip.carry;
    }
    para->delay_ms = 0;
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

static int walk_frames(FILE *in, unsigned char *frame, const tlv_para *para, extraction *x) {
    adts_header header;
    for (;;) {
        header_result got = next_header(in, frame, &header);
        if (got == header_end) break;
        if (got == header_broken) return 0;
        if (!read_adts_body(in, frame, header.aac_frame_length)) {
            console_print(L"AACファイルからの読み込みに失敗しました。\n");
            return 0;
        }
        if (x->skip_frames > 0) {
            x->skip_frames -= 1;
            continue;
        }
        handle_frame(para, &header, frame, x);
    }
    if (x->run_start != no_run) close_run(para, x);
    return 1;
}

// Second pass: writes the runs of the target configuration.
static int extract_channel(FILE *in, unsigned char *frame, tlv_para *para, bool surveyed,
                           unsigned rate_index) {
    console_print(L"%dchを抽出します。\n", para->channel);
    extraction x = {nullptr, nullptr, 0, -1, no_run, rate_index, 0, 0, 0};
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
    fseeko(in, 0, SEEK_SET);
    start_delay_skip(in, frame, para, surveyed, &x);
    int result = walk_frames(in, frame, para, &x);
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
    free(aac_buffer);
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
        free(in_buffer);
        return 0;
    }
    setvbuf(in, in_buffer, _IOFBF, stream_buffer_size);

    unsigned char frame[frame_buffer_size];
    unsigned rate_index = 0;
    bool surveyed = para->channel == -1;
    int result = 1;
    if (surveyed) result = survey_channels(in, frame, para, &rate_index);
    if (result) result = extract_channel(in, frame, para, surveyed, rate_index);
    // Released on every path: the fuzzer calls the core many times in one process.
    fclose(in);
    free(in_buffer);
    return result;
}
