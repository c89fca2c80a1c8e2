// libFuzzer target for quenlid's core. Input layout:
//   bytes 0-4   threshold: a mode byte and four value bytes (see pick_int32)
//   bytes 5-9   min_silence_ms, the same way (mode 0 gives the default 200)
//   byte 10     position: value % 3; form of the chapter file: value / 3 % 3
//   byte 11     block size of the second check: 0 the scan's own, else 1-255 frames
//   byte 12     byte rate of the second check: bits 0-4 give (1 + value) * 4000
//               up to 23, and from 24 on a rate that 4000 does not divide;
//               bits 5-7 bytes are added to the size, so the data can come up short
//   byte 13     sample layout of the second check: value % 13 (see check_layouts)
//   the rest    the RIFF WAVE file, written to a file the core reads
//
// Besides the core run, the rest is also scanned as the data of one chunk of
// that size and as one that reaches to the end of the input, each
// block-wise and one frame at a time, and both must give the same chapters.
#include "chapter_para.h"
#include "chapter_writer.h"
#include "silence_scan.h"
#include "wave_reader.h"
#include "fuzz_scratch.h"

#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct scan_outcome {
    bool ok;
    long long end_position;  // where the input stood after the scan
    std::string chapters;
};

scan_outcome scan_file_as_data(const std::string &in_path, uint32_t chunk_size, chunk_reach reach,
                               const wave_format *format, const chapter_para *para,
                               uint32_t block_frames) {
    const int descriptor = open(in_path.c_str(), O_RDONLY);
    FILE *chapter = tmpfile();
    if (descriptor < 0 || chapter == nullptr) abort();
    input_file in;
    input_on_descriptor(descriptor, &in);
    chapter_writer writer;
    start_chapter_file(&writer, chapter, para->form);
    scan_outcome outcome;
    outcome.ok = scan_data_chunk(&in, chunk_size, reach, format, para, &writer, block_frames);
    outcome.end_position = input_position(&in);
    long length = ftell(chapter);
    outcome.chapters.resize(static_cast<size_t>(length));
    rewind(chapter);
    if (length > 0 && fread(&outcome.chapters[0], 1, outcome.chapters.size(), chapter) !=
                          outcome.chapters.size())
        abort();
    close(descriptor);
    fclose(chapter);
    return outcome;
}

// 11025, 22050, 44100 and 88200 Hz, and byte rates at the edges.
constexpr uint32_t rates_4000_does_not_divide[8] = {44100, 88200, 176400, 352800,
                                                    4001,  7999,  6000,   0xFFFFFFFFu};

uint32_t check_byte_rate(uint8_t rate_byte) {
    uint32_t value = rate_byte & 31u;
    return value < 24 ? (1u + value) * 4000u : rates_4000_does_not_divide[value - 24];
}

// Format tag, channels and bits of every kind of sample.
constexpr uint16_t check_layouts[13][3] = {
    {1, 2, 16}, {1, 1, 8}, {1, 2, 8}, {1, 1, 16}, {1, 6, 16}, {1, 3, 16}, {1, 2, 24},
    {1, 1, 24}, {1, 2, 32}, {3, 2, 32}, {3, 1, 32}, {3, 1, 64}, {3, 2, 64}};

// The block-wise scan must give exactly what one frame at a time gives.
void compare_block_scan(const std::string &in_path, size_t size, const chapter_para *para,
                        uint8_t block_byte, uint8_t rate_byte, uint8_t layout_byte) {
    uint32_t block_frames = block_byte == 0 ? scan_block_frames : block_byte;
    const uint16_t *layout = check_layouts[layout_byte % 13];
    const wave_format format{layout[0], layout[1], check_byte_rate(rate_byte), layout[2]};
    uint32_t chunk_size = static_cast<uint32_t>(size) + (rate_byte >> 5);
    for (chunk_reach reach : {to_chunk_size, to_end_of_input}) {
        scan_outcome blocks = scan_file_as_data(in_path, chunk_size, reach, &format, para, block_frames);
        scan_outcome frames = scan_file_as_data(in_path, chunk_size, reach, &format, para, 1);
        if (blocks.ok != frames.ok || blocks.chapters != frames.chapters ||
            (blocks.ok && blocks.end_position != frames.end_position)) {
            fprintf(stderr,
                    "block scan (%u frames of %u/%u/%u%s) differs from frame scan: ok %d/%d, "
                    "end %lld/%lld\nblocks:\n%s\nframes:\n%s\n",
                    block_frames, layout[0], layout[1], layout[2],
                    reach == to_end_of_input ? ", to the end" : "", blocks.ok,
                    frames.ok, blocks.end_position, frames.end_position, blocks.chapters.c_str(),
                    frames.chapters.c_str());
            abort();
        }
        // Nothing but the end of the input stops a chunk that reaches to it.
        if (reach == to_end_of_input && !blocks.ok) {
            fprintf(stderr, "a chunk to the end of the input failed\n");
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_scratch::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_scratch::option_bytes options{data, size};
    chapter_para para;
    para.threshold = fuzz_scratch::pick_int32(&options, 0);
    para.min_silence_ms = fuzz_scratch::pick_int32(&options, 200);
    const uint8_t position_byte = options.next();
    para.position = position_byte % 3;
    para.form = static_cast<chapter_form>(position_byte / 3 % 3);
    para.delay_ms = 0;
    para.has_delay = false;
    uint8_t block_byte = options.next();
    uint8_t rate_byte = options.next();
    uint8_t layout_byte = options.next();

    std::string in_path = fuzz_scratch::path_of("in.wav");
    std::string out_path = fuzz_scratch::path_of("in_chapter.txt");
    fuzz_scratch::write_file(in_path, options.data, options.size);
    unlink(out_path.c_str());
    fuzz_scratch::set_name(para.in_name, text_field_size, in_path);
    fuzz_scratch::set_name(para.out_name, text_field_size, out_path);

    int fd_before = fuzz_scratch::lowest_free_fd();
    int result = find_silence_chapters(&para);
    fuzz_scratch::check_result(result, fd_before, "find_silence_chapters");
    compare_block_scan(in_path, options.size, &para, block_byte, rate_byte, layout_byte);
    return 0;
}
