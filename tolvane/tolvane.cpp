// The core: opens the input and runs the passes over it. A transport stream
// is read once, into a file of its audio frames beside the outputs, which the
// passes then walk as they walk an ADTS input.
#include "tlv_para.h"

#include <cstring>
#include <cwchar>

const wchar_t cannot_rewind_line[] =
    L"AACファイルを先頭に戻せませんでした。パイプからの入力には-tを指定してください。\n";

namespace {

const wchar_t same_as_input_line[] = L"出力ファイルが入力ファイルと同じです。\n";
const wchar_t frames_write_failed_line[] = L"一時ファイルの書き出しに失敗しました。\n";

// The outputs that this job would open for writing: the AAC output only with -a.
bool writes_over_input(FILE *in, const tlv_para *para) {
    return is_input_file(in, para->trim_name) || (para->aac_out && is_input_file(in, para->aac_name));
}

int run_passes(frame_walk *walk, const tlv_para *para) {
    if (para->channel != -1) return extract_channel(walk, para, nullptr);
    survey_result survey;
    if (!survey_channels(walk, &survey)) return run_failed;
    return extract_channel(walk, para, &survey);
}

// The first bytes of the input, enough to tell a TS. An ADTS stream starts
// with 0xFF, and that byte is put back: its walk reads the input from the start.
size_t read_input_start(FILE *in, unsigned char *start) {
    const int first = read_byte(in);
    if (first == EOF) return 0;
    if (first == 0xFF) {
        std::ungetc(first, in);
        return 0;
    }
    start[0] = static_cast<unsigned char>(first);
    return 1 + std::fread(start + 1, 1, ts_sniff_size - 1, in);
}

// The trim text's name with "tmp" for "txt": beside the outputs, where there
// is room for them.
void frames_file_name(const tlv_para *para, wchar_t *name) {
    std::wcscpy(name, para->trim_name);
    const size_t length = std::wcslen(name);
    if (length >= 3) std::wcscpy(name + length - 3, L"tmp");
}

void print_refusal(const ts_reader *ts) {
    if (ts->refusal == ts_refused_latm)
        console_print(L"TSの音声(PID 0x%04X)はLATM形式のAACのため読めません。\n", ts->refused_pid);
    else if (ts->refused_pid >= 0)
        console_print(L"TSのPID 0x%04XにADTS形式のAAC音声がありません。\n", ts->refused_pid);
    else
        console_print(L"TSにADTS形式のAAC音声がありません。\n");
}

// Reads the TS into the frames file; 1 with the file rewound and the delay
// printed, 0 after a failure message.
int read_audio_frames(FILE *in, const unsigned char *start, size_t count, int packet_size,
                      const tlv_para *para, FILE *frames, int32_t *delay_ms) {
    static_assert(sizeof(ts_reader) < 128 * 1024, "the reader lives on the stack");
    ts_reader ts;
    unsigned char *early = reinterpret_cast<unsigned char *>(allocate_stream_buffer());
    start_transport_stream(&ts, frames, para->pid, early, stream_buffer_size);
    // Read in blocks of whole buffers; the stream's own buffer is left empty.
    unsigned char small_block[64 * m2ts_packet_size];
    unsigned char *block = reinterpret_cast<unsigned char *>(allocate_stream_buffer());
    const size_t block_size = block != nullptr ? stream_buffer_size : sizeof small_block;
    if (block == nullptr) block = small_block;
    const bool read_whole = read_transport_stream(in, start, count, block, block_size, packet_size, &ts);
    if (block != small_block) free_stream_buffer(reinterpret_cast<char *>(block));
    free_stream_buffer(reinterpret_cast<char *>(early));

    // A read error is no end of the recording: nothing is cut from a part of it.
    if (!read_whole) {
        console_print(survey_read_failed_line);
        return run_failed;
    }
    if (ts.refusal != ts_read_on) {
        print_refusal(&ts);
        return run_failed;
    }
    if (ts.write_failed || std::fflush(frames) != 0 || !rewind_input(frames)) {
        console_print(frames_write_failed_line);
        return run_failed;
    }
    *delay_ms = transport_stream_delay(&ts);
    if (ts.frame0_known)
        console_print(L"DELAY = %dms\n", *delay_ms);
    else
        console_print(L"TSに映像がないため、DELAY = 0msとします。\n");
    return run_done;
}

int transport_stream_job(FILE *in, const unsigned char *start, size_t count, int packet_size,
                         unsigned char *frame, const tlv_para *para) {
    wchar_t frames_name[text_field_size];
    frames_file_name(para, frames_name);
    if (is_input_file(in, frames_name)) {
        console_print(same_as_input_line);
        return run_failed;
    }
    FILE *frames = open_by_name(frames_name, "w+b");
    if (frames == nullptr) {
        console_print(L"一時ファイルを作成できませんでした。\n");
        return run_failed;
    }
    char *frames_buffer = allocate_stream_buffer();
    std::setvbuf(frames, frames_buffer, _IOFBF, stream_buffer_size);
    int32_t delay_ms = 0;
    int result = read_audio_frames(in, start, count, packet_size, para, frames, &delay_ms);
    if (result) {
        frame_walk walk;
        start_walk(&walk, frames, frame, para);
        walk.delay_ms = delay_ms;
        walk.frames_file = true;
        result = run_passes(&walk, para);
    }
    std::fclose(frames);
    remove_by_name(frames_name);
    free_stream_buffer(frames_buffer);
    return result;
}

}  // namespace

int tolvane(const tlv_para *para) {
    char *in_buffer = allocate_stream_buffer();
    FILE *in = open_input(para->in_name);
    if (in == nullptr) {
        console_print(L"AACファイルを開けませんでした。\n");
        free_stream_buffer(in_buffer);
        return run_failed;
    }
    std::setvbuf(in, in_buffer, _IOFBF, stream_buffer_size);

    // Refused before anything is read or written: an output that is the
    // input itself, and without -t an input that cannot be read a second
    // time (whether ADTS or a TS: telling them apart would read it).
    int result = run_failed;
    if (writes_over_input(in, para)) {
        console_print(same_as_input_line);
    } else if (para->channel == -1 && !input_can_rewind(in)) {
        console_print(cannot_rewind_line);
    } else {
        unsigned char frame[frame_buffer_size];
        unsigned char start[ts_sniff_size];
        const size_t count = read_input_start(in, start);
        const int packet_size = transport_packet_size(start, count);
        if (packet_size != 0) {
            result = transport_stream_job(in, start, count, packet_size, frame, para);
        } else {
            frame_walk walk;
            start_walk(&walk, in, frame, para);
            // Neither a TS nor a header at the first byte: a pipe cannot give
            // back what was read to tell.
            if (count > 0 && !rewind_input(in)) start_walk_behind(&walk, start, count);
            result = run_passes(&walk, para);
        }
    }
    // Released on every path: the core may be called many times in one process.
    std::fclose(in);
    free_stream_buffer(in_buffer);
    return result;
}
