// The core: runs one job. Opens the input and the chapter file, has the
// chunks of the input walked and scanned, and closes both.
#include "chapter_para.h"
#include "chapter_writer.h"
#include "platform.h"
#include "wave_reader.h"

#include <cstdio>

namespace {

constexpr wchar_t chapter_write_failed[] = L"CHAPTERファイルを書き出しできませんでした。\n";

// Closes an output; false when any write to it failed. A full disk shows only
// when the chapter file is flushed, so that a cut file is not left behind a
// clean run.
bool close_output(FILE *stream) {
    const bool failed = std::ferror(stream) != 0;
    return std::fclose(stream) == 0 && !failed;
}

}  // namespace

int find_silence_chapters(const chapter_para *para) {
    input_file in;
    if (!open_input(para->in_name, &in)) {
        console_print(L"WAVEファイルを開けませんでした。\n");
        return 0;
    }

    // Opening the chapter file would empty it: when it is the input, nothing is opened.
    FILE *chapter = nullptr;
    int result = 0;
    if (is_input_file(&in, para->out_name)) {
        console_print(L"出力ファイルが入力ファイルと同じです。\n");
    } else {
        chapter = open_by_name(para->out_name, "w");
        if (chapter == nullptr) {
            console_print(chapter_write_failed);
        } else {
            chapter_writer writer;
            start_chapter_file(&writer, chapter, para->form, para->delay_ms);
            result = walk_wave_file(&in, para, &writer);
        }
    }

    // Released on every path: the core may be called many times in one process.
    close_input(&in);
    if (chapter != nullptr && !close_output(chapter) && result == 1) {
        console_print(chapter_write_failed);
        result = 0;
    }
    return result;
}
