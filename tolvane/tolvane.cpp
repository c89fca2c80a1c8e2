// The core: opens the input and runs the passes over it.
#include "tlv_para.h"

int tolvane(const tlv_para *para) {
    char *in_buffer = allocate_stream_buffer();
    FILE *in = open_by_name(para->in_name, "rb");
    if (in == nullptr) {
        console_print(L"AACファイルを開けませんでした。\n");
        free_stream_buffer(in_buffer);
        return 0;
    }
    std::setvbuf(in, in_buffer, _IOFBF, stream_buffer_size);

    unsigned char frame[frame_buffer_size];
    frame_walk walk;
    start_walk(&walk, in, frame, para);
    int result = 1;
    if (para->channel == -1) {
        survey_result survey;
        result = survey_channels(&walk, para, &survey);
        if (result) result = extract_channel(&walk, para, &survey);
    } else {
        result = extract_channel(&walk, para, nullptr);
    }
    // Released on every path: the core may be called many times in one process.
    std::fclose(in);
    free_stream_buffer(in_buffer);
    return result;
}
