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

FILE *open_by_name(const wchar_t *name, const char *mode) {
    char path[encoded_bytes_for(text_field_size)];
    encode_text(name, path, sizeof path);
    return std::fopen(path, mode);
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

// What reading a chunk's fixed bytes found: the whole of them, the end of the
// file where they should be (the walk's normal end), or a chunk cut short.
enum chunk_result { chunk_ok, chunk_end, chunk_broken };

// The id buffer ends in a zero byte, placed once, so that the id prints as text.
struct chunk_header {
    char id[5];
    uint32_t size;
};

// The end of the file where an id or a size should begin, or inside one, is
// the end of the walk.
chunk_result read_chunk_header(FILE *in, chunk_header *chunk) {
    unsigned char size_bytes[4];
    if (!read_exactly(in, reinterpret_cast<unsigned char *>(chunk->id), 4) ||
        !read_exactly(in, size_bytes, 4))
        return chunk_end;
    chunk->size = le32(size_bytes);
    return chunk_ok;
}

// Only the first 16 bytes are read, whatever the chunk size says; fewer is a
// broken chunk.
chunk_result read_format_chunk(FILE *in, uint32_t chunk_size, wave_format *format) {
    unsigned char fields[16];
    if (!read_exactly(in, fields, sizeof fields)) return chunk_broken;
    format->format_tag = le16(fields);
    format->channels = le16(fields + 2);
    format->avg_bytes_per_sec = le32(fields + 8);
    format->bits_per_sample = le16(fields + 14);
    if (chunk_size > 16) step_over(in, uint64_t{chunk_size} - 16 + pad_byte(chunk_size));
    return chunk_ok;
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
    if (!scan_data_chunk(in, chunk_size, to_chunk_size, format->avg_bytes_per_sec, para->threshold,
                         para->min_silence_ms, para->position, chapter))
        return false;
    step_over(in, chunk_size % 4 + pad_byte(chunk_size));
    return true;
}

// The id goes out as bytes, through the byte-oriented standard output.
void report_unknown_chunk(FILE *in, const chunk_header *chunk) {
    std::printf("未対応chunkID:%s size:%lu\n", chunk->id, static_cast<unsigned long>(chunk->size));
    step_over(in, uint64_t{chunk->size} + pad_byte(chunk->size));
}

// Closes an output; false when any write to it failed. A full disk shows only
// when the chapter file is flushed, so that a cut file is not left behind a
// clean run.
bool close_output(FILE *stream) {
    const bool failed = std::ferror(stream) != 0;
    return std::fclose(stream) == 0 && !failed;
}

// Walks the chunks to the end of the file; 1 when it got there, 0 after a
// failure message.
int walk_wave_file(FILE *in, const chapter_para *para, FILE *chapter) {
    if (!is_riff_wave_header(in)) {
        console_print(L"WAVEファイルではありません。\n");
        return 0;
    }
    wave_format format{};
    chunk_header chunk;
    chunk.id[4] = '\0';
    while (read_chunk_header(in, &chunk) == chunk_ok) {
        if (std::memcmp(chunk.id, "fmt ", 4) == 0) {
            if (read_format_chunk(in, chunk.size, &format) == chunk_broken) {
                console_print(L"WAVEが壊れています？\n");
                return 0;
            }
        } else if (std::memcmp(chunk.id, "data", 4) == 0) {
            if (!read_data_chunk(in, chunk.size, &format, para, chapter)) return 0;
        } else {
            report_unknown_chunk(in, &chunk);
        }
    }
    return 1;
}

}  // namespace

int find_silence_chapters(const chapter_para *para) {
    // Page-aligned: the kernel copies into a misaligned buffer several times
    // slower on some processors. Without the buffer the stream falls back on
    // a buffer of its own.
    char *buffer = static_cast<char *>(std::aligned_alloc(input_buffer_alignment, input_buffer_bytes));

    FILE *in = open_by_name(para->in_name, "rb");
    if (in == nullptr) {
        console_print(L"WAVEファイルを開けませんでした。\n");
        std::free(buffer);
        return 0;
    }
    std::setvbuf(in, buffer, _IOFBF, input_buffer_bytes);

    FILE *chapter = open_by_name(para->out_name, "w");
    int result = 0;
    if (chapter == nullptr)
        console_print(L"CHAPTERファイルを書き出しできませんでした。\n");
    else
        result = walk_wave_file(in, para, chapter);

    // Released on every path: the core may be called many times in one process.
    std::fclose(in);
    if (chapter != nullptr && !close_output(chapter) && result == 1) {
        console_print(L"CHAPTERファイルを書き出しできませんでした。\n");
        result = 0;
    }
    std::free(buffer);
    return result;
}
