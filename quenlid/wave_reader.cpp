// The core: opens the files, tests the RIFF WAVE header and walks the chunks.
#include "chapter_para.h"

#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace {

constexpr size_t input_buffer_bytes = 0x80000;  // 512 KiB
constexpr size_t input_buffer_alignment = 4096;

// Format fields of the most recent "fmt " chunk; all zero before the first,
// so a "data" chunk ahead of any "fmt " fails the format tag test.
struct wave_format {
    uint16_t format_tag;
    uint16_t channels;
    uint32_t avg_bytes_per_sec;
    uint16_t bits_per_sample;
};

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool read_exactly(FILE *in, unsigned char *bytes, size_t count) {
    return std::fread(bytes, 1, count, in) == count;
}

// Relative seek; its result is not tested: past the end of the file the next
// read comes up short and ends the walk.
void step_over(FILE *in, uint64_t distance) {
    if (distance != 0) fseeko(in, static_cast<off_t>(distance), SEEK_CUR);
}

uint64_t pad_byte(uint32_t chunk_size) { return chunk_size & 1u; }

bool is_riff_wave_header(FILE *in) {
    unsigned char header[12];
    return read_exactly(in, header, sizeof header) && std::memcmp(header, "RIFF", 4) == 0 &&
           std::memcmp(header + 8, "WAVE", 4) == 0;
}

// Only the first 16 bytes are read, whatever the chunk size says.
bool read_format_chunk(FILE *in, uint32_t chunk_size, wave_format *format) {
    unsigned char fields[16];
    if (!read_exactly(in, fields, sizeof fields)) {
        console_print(L"WAVEが壊れています？\n");
        return false;
    }
    format->format_tag = le16(fields);
    format->channels = le16(fields + 2);
    format->avg_bytes_per_sec = le32(fields + 8);
    format->bits_per_sample = le16(fields + 14);
    if (chunk_size > 16) step_over(in, uint64_t{chunk_size} - 16 + pad_byte(chunk_size));
    return true;
}

bool is_scannable_format(const wave_format *format) {
    if (format->format_tag != 1) {
        console_print(L"未対応のWAVEです。(wFormatTag!=1)\n");
        return false;
    }
    if (format->channels != 2) {
        console_print(L"未対応のWAVEです。(nChannels!=2)\n");
        return false;
    }
    if (format->bits_per_sample != 16) {
        console_print(L"未対応のWAVEです。(wBitsPerSample!=16)\n");
        return false;
    }
    return true;
}

bool read_data_chunk(FILE *in, uint32_t chunk_size, const wave_format *format,
                     const chapter_para *para, FILE *chapter) {
    // The scan refuses a byte rate below 4000 itself.
    if (!is_scannable_format(format)) return false;
    if (!scan_data_chunk(in, chunk_size, format->avg_bytes_per_sec, para->threshold,
                         para->min_silence_ms, para->position, chapter))
        return false;
    step_over(in, chunk_size % 4 + pad_byte(chunk_size));
    return true;
}

// The id goes out as bytes, through the byte-oriented standard output.
void report_unknown_chunk(FILE *in, const char *id, uint32_t chunk_size) {
    std::printf("未対応chunkID:%s size:%lu\n", id, static_cast<unsigned long>(chunk_size));
    step_over(in, uint64_t{chunk_size} + pad_byte(chunk_size));
}

// A full disk shows only when the chapter file is flushed: false when any
// write to it failed, so that a cut file is not left behind a clean run.
bool close_chapter_file(FILE *chapter) {
    const bool failed = std::ferror(chapter) != 0;
    return std::fclose(chapter) == 0 && !failed;
}

// Walks the chunks to the end of the file; 1 when it got there, 0 after a
// failure message.
int walk_wave_file(FILE *in, const chapter_para *para, FILE *chapter) {
    if (!is_riff_wave_header(in)) {
        console_print(L"WAVEファイルではありません。\n");
        return 0;
    }
    wave_format format{};
    char id[5];
    id[4] = '\0';
    for (;;) {
        unsigned char size_bytes[4];
        if (!read_exactly(in, reinterpret_cast<unsigned char *>(id), 4) ||
            !read_exactly(in, size_bytes, 4))
            return 1;
        const uint32_t chunk_size = le32(size_bytes);
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (!read_format_chunk(in, chunk_size, &format)) return 0;
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!read_data_chunk(in, chunk_size, &format, para, chapter)) return 0;
        } else {
            report_unknown_chunk(in, id, chunk_size);
        }
    }
}

}  // namespace

int find_silence_chapters(chapter_para *para) {
    char name[encoded_bytes_for(name_field_chars)];
    // Page-aligned: the kernel copies into a misaligned buffer several times
    // slower on some processors. Without the buffer the stream falls back on
    // a buffer of its own.
    char *buffer = static_cast<char *>(std::aligned_alloc(input_buffer_alignment, input_buffer_bytes));

    encode_wide(para->in_name, name, sizeof name);
    FILE *in = std::fopen(name, "rb");
    if (in == nullptr) {
        console_print(L"WAVEファイルを開けませんでした。\n");
        std::free(buffer);
        return 0;
    }
    std::setvbuf(in, buffer, _IOFBF, input_buffer_bytes);

    encode_wide(para->out_name, name, sizeof name);
    FILE *chapter = std::fopen(name, "w");
    int result = 0;
    if (chapter == nullptr)
        console_print(L"CHAPTERファイルを書き出しできませんでした。\n");
    else
        result = walk_wave_file(in, para, chapter);

    // Released on every path: the core may be called many times in one process.
    std::fclose(in);
    if (chapter != nullptr && !close_chapter_file(chapter) && result == 1) {
        console_print(L"CHAPTERファイルを書き出しできませんでした。\n");
        result = 0;
    }
    std::free(buffer);
    return result;
}
