// The core: opens the input, tells a transport stream from ADTS, and runs the
// passes over the frames of the one or the other. A transport stream is read
// once, into the stores of its frames and pictures, which the passes then read.
#include "tlv_para.h"

#include "channel_survey.h"
#include "extraction.h"
#include "frame_source.h"
#include "frame_store.h"
#include "platform.h"
#include "ts_packets.h"
#include "ts_source.h"

namespace {

const wchar_t same_as_input_line[] = L"出力ファイルが入力ファイルと同じです。\n";

// The outputs that this job would open for writing: the AAC output only with -a.
bool writes_over_input(const input_file *in, const tlv_para *para) {
    return is_input_file(in, para->trim_name) || (para->aac_out && is_input_file(in, para->aac_name));
}

int run_passes(frame_source *source, const tlv_para *para, picture_store *pictures) {
    if (para->channel != -1) return extract_channel(source, para, nullptr, pictures);
    survey_result survey;
    if (!survey_channels(source, &survey)) return run_failed;
    return extract_channel(source, para, &survey, pictures);
}

// The stores lie beside the outputs, where there is room for them. A
// transport stream with video is cut at its pictures.
int run_transport_stream_job(input_reader *input, int packet_size, const tlv_para *para) {
    stored_stream stored;
    if (!store_transport_stream(input, packet_size, para->pid, para->count == picture_count_all, para->aac_out != 0,
                                para->trim_name, &stored))
        return run_failed;
    frame_source source;
    start_stored_source(&source, &stored.frames, stored.delay_ms);
    const int result = run_passes(&source, para, stored.pictures.count > 0 ? &stored.pictures : nullptr);
    close_stored_stream(&stored);
    return result;
}

}  // namespace

int run_job(input_reader *input, const tlv_para *para) {
    const size_t have = bytes_ahead(input, ts_sniff_size);
    const int packet_size = transport_packet_size(reader_bytes(input), have < ts_sniff_size ? have : ts_sniff_size);
    if (packet_size != 0) return run_transport_stream_job(input, packet_size, para);
    frame_source source;
    start_adts_source(&source, input, para->resync != 0, para->delay_ms);
    return run_passes(&source, para, nullptr);
}

int tolvane(const tlv_para *para) {
    input_file in;
    if (!open_input(para->in_name, &in)) {
        console_print(L"AACファイルを開けませんでした。\n");
        return run_failed;
    }
    // Refused before anything is read or written: an output that is the
    // input itself, and without -t an input that cannot be read a second
    // time (whether ADTS or a TS: telling them apart would read it).
    int result = run_failed;
    if (writes_over_input(&in, para)) {
        console_print(same_as_input_line);
    } else if (para->channel == -1 && !input_can_rewind(&in)) {
        console_print(cannot_rewind_line);
    } else {
        unsigned char *room = reinterpret_cast<unsigned char *>(allocate_stream_buffer());
        if (room == nullptr) {
            print_memory_line();
        } else {
            input_reader reader;
            start_reader(&reader, &in, room, stream_buffer_size);
            result = run_job(&reader, para);
            free_stream_buffer(reinterpret_cast<char *>(room));
        }
    }
    // Released on every path: the core may be called many times in one process.
    close_input(&in);
    return result;
}
