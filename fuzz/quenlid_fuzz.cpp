// libFuzzer target for quenlid's core. Input layout:
//   bytes 0-4   threshold: a mode byte and four value bytes (see pick_int32)
//   bytes 5-9   min_silence_ms, the same way (mode 0 gives the default 200)
//   byte 10     position: value % 3
//   the rest    the RIFF WAVE file, written to a file the core reads
#include "chapter_para.h"
#include "fuzz_scratch.h"

#include <clocale>

namespace {

void set_name(wchar_t *field, const std::string &path) {
    swprintf(field, name_field_chars, L"%s", path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setlocale(LC_ALL, "C.UTF-8");
    fuzz_scratch::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_scratch::option_bytes options{data, size};
    chapter_para para;
    para.threshold = fuzz_scratch::pick_int32(&options, 0);
    para.min_silence_ms = fuzz_scratch::pick_int32(&options, 200);
    para.position = options.next() % 3;

    std::string in_path = fuzz_scratch::path_of("in.wav");
    std::string out_path = fuzz_scratch::path_of("in_chapter.txt");
    fuzz_scratch::write_file(in_path, options.data, options.size);
    unlink(out_path.c_str());
    set_name(para.in_name, in_path);
    set_name(para.out_name, out_path);

    int fd_before = fuzz_scratch::lowest_free_fd();
    int result = find_silence_chapters(&para);
    fuzz_scratch::check_result(result, fd_before, "find_silence_chapters");
    return 0;
}
