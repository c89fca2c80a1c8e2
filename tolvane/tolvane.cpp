// The core: opens the input and runs the passes over it.
#include "tlv_para.h"

const wchar_t cannot_rewind_line[] =
    L"AACファイルを先頭に戻せませんでした。パイプからの入力には-tを指定してください。\n";

namespace {

// The outputs that this job would open for writing: the AAC output only with -a.
bool writes_over_input(FILE *in, const tlv_para *para) {
    return is_input_file(in, para->trim_name) || (para->aac_out && is_input_file(in, para->aac_name));
}

// Refused before anything is read or written: an output that is the input
// itself, and without -t an input that cannot be read a second time.
bool refuse_before_reading(FILE *in, const tlv_para *para) {
    if (writes_over_input(in, para)) {
        console_print(L"出力ファイルが入力ファイルと同じです。\n");
        return true;
    }
    if (para->channel == -1 && !input_can_rewind(in)) {
        console_print(cannot_rewind_line);
        return true;
    }
    return false;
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

    int result = run_failed;
    if (!refuse_before_reading(in, para)) {
        unsigned char frame[frame_buffer_size];
        frame_walk walk;
        start_walk(&walk, in, frame, para);
        if (para->channel == -1) {
            survey_result survey;
            if (survey_channels(&walk, para, &survey)) result = extract_channel(&walk, para, &survey);
        } else {
            result = extract_channel(&walk, para, nullptr);
        }
    }
    // Released on every path: the core may be called many times in one process.
    std::fclose(in);
    free_stream_buffer(in_buffer);
    return result;
}
