// The walk of a RIFF WAVE file: tests its header, reads its chunks and hands
// every data chunk to the silence scan.
#include "wave_reader.h"

#include <cstdlib>
#include <cstring>

#include "silence_scan.h"

namespace {

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t le64(const unsigned char *p) { return le32(p) | uint64_t{le32(p + 4)} << 32; }

read_result read_exactly(input_file *in, unsigned char *bytes, size_t count) {
    size_t got;
    return read_input(in, bytes, count, &got);
}

// Steps over bytes with a relative seek. A pipe cannot seek (its position is
// unknown): its bytes are read and dropped instead, so that the walk finds
// the same next chunk as in a file. Past the end of the input the next read
// comes up short and ends the walk, either way; a read error on the way is
// a failure.
read_result step_over(input_file *in, uint64_t distance) {
    if (distance == 0) return got_all;
    if (input_position(in) >= 0) return seek_ahead(in, distance) ? got_all : input_failed;
    unsigned char dropped[4096];
    while (distance > 0) {
        const size_t wanted = distance < sizeof dropped ? static_cast<size_t>(distance) : sizeof dropped;
        const read_result result = read_exactly(in, dropped, wanted);
        if (result != got_all) return result;
        distance -= wanted;
    }
    return got_all;
}

// RF64 and BW64 are RIFF with the sizes past 4 GiB in a "ds64" chunk. A read
// that fails inside the 12 bytes leaves the form unknown.
enum wave_form { not_wave, riff_form, rf64_form, unread_form };

wave_form read_wave_header(input_file *in) {
    unsigned char header[12];
    const read_result result = read_exactly(in, header, sizeof header);
    if (result == input_failed) return unread_form;
    if (result == input_ended || std::memcmp(header + 8, "WAVE", 4) != 0) return not_wave;
    if (std::memcmp(header, "RIFF", 4) == 0) return riff_form;
    if (std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0) return rf64_form;
    return not_wave;
}

// The id buffer ends in a zero byte, placed once, so that the id reads as
// text. The size is the size field's, or for a data chunk the size that the
// field stands for (data_chunk_extent); a pad byte follows an odd size.
struct chunk_header {
    char id[5];
    uint32_t size_field;
    uint64_t size;
    uint64_t pad;
};

void set_chunk_size(chunk_header *chunk, uint64_t size) {
    chunk->size = size;
    chunk->pad = size & 1u;
}

// The end of the file where an id or a size should begin, or inside one, is
// the end of the walk: input_ended.
read_result read_chunk_header(input_file *in, chunk_header *chunk) {
    unsigned char bytes[8];
    const read_result result = read_exactly(in, bytes, sizeof bytes);
    if (result != got_all) return result;
    std::memcpy(chunk->id, bytes, 4);
    chunk->size_field = le32(bytes + 4);
    set_chunk_size(chunk, chunk->size_field);
    return got_all;
}

// What is left of a chunk and its pad byte after `consumed` bytes of it were
// read; none when more were read (a "fmt " chunk is read as 16 bytes,
// whatever its size says).
uint64_t rest_of_chunk(const chunk_header *chunk, uint64_t consumed) {
    const uint64_t whole = chunk->size + chunk->pad;
    return whole > consumed ? whole - consumed : 0;
}

constexpr uint16_t extensible_format_tag = 0xFFFE;
constexpr uint32_t format_fields_size = 16;
// cbSize, wValidBitsPerSample and dwChannelMask, then the SubFormat GUID.
constexpr uint32_t extensible_fields_size = 40;
constexpr uint32_t subformat_offset = 24;
// The SubFormats of integer PCM and of float: the tag, then the same 14 bytes.
constexpr unsigned char pcm_subformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr unsigned char float_subformat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The first 16 bytes are read, whatever the chunk size says; an extensible
// format of 40 bytes or more also has its 24 extension bytes read, and with
// the PCM or the float SubFormat it is PCM or float. Sets *fields_read to the
// bytes read. The file ending inside these fields (input_ended) breaks the chunk.
read_result read_format_chunk(input_file *in, uint64_t chunk_size, wave_format *format,
                              uint64_t *fields_read) {
    unsigned char fields[extensible_fields_size];
    read_result result = read_exactly(in, fields, format_fields_size);
    if (result != got_all) return result;
    format->format_tag = le16(fields);
    format->channels = le16(fields + 2);
    format->avg_bytes_per_sec = le32(fields + 8);
    format->bits_per_sample = le16(fields + 14);
    *fields_read = format_fields_size;
    if (format->format_tag == extensible_format_tag && chunk_size >= extensible_fields_size) {
        result = read_exactly(in, fields + format_fields_size, extensible_fields_size - format_fields_size);
        if (result != got_all) return result;
        if (std::memcmp(fields + subformat_offset, pcm_subformat, sizeof pcm_subformat) == 0)
            format->format_tag = pcm_format_tag;
        else if (std::memcmp(fields + subformat_offset, float_subformat, sizeof float_subformat) == 0)
            format->format_tag = float_format_tag;
        *fields_read = extensible_fields_size;
    }
    return got_all;
}

// The data size of an RF64 file's "ds64" chunk: 16 bytes or more hold the
// RIFF size and then the data size, each 64-bit; what follows (a sample count
// and a table of other sizes) is stepped over. A shorter chunk gives no size.
// Sets *fields_read to the bytes read.
struct ds64_sizes {
    bool has_data_size;
    uint64_t data_size;
};

read_result read_ds64_chunk(input_file *in, uint64_t chunk_size, ds64_sizes *sizes, uint64_t *fields_read) {
    sizes->has_data_size = false;
    unsigned char fields[16];
    if (chunk_size < sizeof fields) return got_all;
    // The end of the file inside them ends the walk at the next id.
    const read_result result = read_exactly(in, fields, sizeof fields);
    if (result != got_all) return result;
    sizes->data_size = le64(fields + 8);
    sizes->has_data_size = true;
    *fields_read = sizeof fields;
    return got_all;
}

bool has_sample_width(const wave_format *format) {
    const uint16_t bits = format->bits_per_sample;
    if (format->format_tag == float_format_tag) return bits == 32 || bits == 64;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The tests in their order; each keeps the line it had when only 16-bit
// stereo PCM passed, which scripts know.
bool is_scannable_format(const wave_format *format) {
    if (format->format_tag != pcm_format_tag && format->format_tag != float_format_tag) {
        console_print(L"未対応のWAVEです。(wFormatTag!=1)\n");
        return false;
    }
    if (format->channels == 0) {
        console_print(L"未対応のWAVEです。(nChannels!=2)\n");
        return false;
    }
    if (!has_sample_width(format)) {
        console_print(L"未対応のWAVEです。(wBitsPerSample!=16)\n");
        return false;
    }
    return true;
}

// A size field of all ones: an RF64 file's data size stands in its ds64
// chunk; without one, and in a RIFF file, it is a size a recording to a pipe
// could not go back and write, and the chunk runs to the end of the input.
constexpr uint32_t unwritten_size = 0xFFFFFFFF;

struct data_extent {
    uint64_t size;
    chunk_reach reach;
};

// A size past 4 GiB written into the 32-bit field keeps only its low 32
// bits: when the bytes from the first sample to the end of the file exceed
// the field by a whole, non-zero multiple of 2^32, the chunk runs to the end.
uint64_t unwrapped_size(const input_file *in, uint32_t size_field) {
    const int64_t here = input_position(in);
    const int64_t file_size = input_size(in);
    if (here < 0 || file_size <= here) return size_field;
    const uint64_t to_end = static_cast<uint64_t>(file_size - here);
    const uint64_t wrap = uint64_t{1} << 32;
    if (to_end > size_field && (to_end - size_field) % wrap == 0) return to_end;
    return size_field;
}

data_extent data_chunk_extent(const input_file *in, uint32_t size_field, const ds64_sizes *ds64) {
    if (size_field == unwritten_size) {
        if (ds64 != nullptr && ds64->has_data_size) return {ds64->data_size, to_chunk_size};
        return {0, to_end_of_input};
    }
    return {unwrapped_size(in, size_field), to_chunk_size};
}

// What the walk does after a data chunk: go on, end (after a chunk that ran
// to the end of the input), or fail after its message.
enum data_result { data_walk_on, data_walk_ends, data_failed };

// The chunk's size becomes the size its field stands for; *consumed is the
// bytes of the whole frames read, and the bytes of a part of a frame behind
// them are stepped over. ds64 is null in a RIFF file.
data_result read_data_chunk(input_file *in, chunk_header *chunk, const ds64_sizes *ds64,
                            const wave_format *format, const chapter_para *para,
                            chapter_writer *chapter, uint64_t *consumed) {
    // The scan refuses a byte rate below 4000 itself.
    if (!is_scannable_format(format)) return data_failed;
    const data_extent extent = data_chunk_extent(in, chunk->size_field, ds64);
    if (!scan_data_chunk(in, extent.size, extent.reach, format, para, chapter)) return data_failed;
    if (extent.reach == to_end_of_input) return data_walk_ends;
    set_chunk_size(chunk, extent.size);
    *consumed = extent.size - extent.size % frame_size(format);
    return data_walk_on;
}

int report_read_failure() {
    console_print(data_read_failed_line);
    return 0;
}

int report_no_data_chunk() {
    console_print(L"dataチャンクが見つかりませんでした。\n");
    return 0;
}

void print_unknown_chunk(const chunk_header *chunk) {
    wchar_t id[chunk_id_text_size];
    chunk_id_text(chunk->id, id);
    console_print(L"未対応chunkID:%ls size:%lu\n", id, static_cast<unsigned long>(chunk->size_field));
}

}  // namespace

int walk_wave_file(input_file *in, const chapter_para *para, chapter_writer *chapter) {
    const wave_form form = read_wave_header(in);
    if (form == unread_form) return report_read_failure();
    if (form == not_wave) {
        console_print(L"WAVEファイルではありません。\n");
        return 0;
    }
    // All zero before the first "fmt " chunk: a "data" chunk ahead of any
    // fails the format tag test.
    wave_format format{};
    ds64_sizes ds64{};
    const ds64_sizes *data_sizes = form == rf64_form ? &ds64 : nullptr;
    chunk_header chunk;
    chunk.id[4] = '\0';
    // A data chunk counts once its id and whole size are read: a file that
    // ends before one, or whose chunk before it runs past the end and hides
    // it, has no audio to look at.
    bool data_found = false;
    // The walk ends at the end of the file; a read error on the way, or a
    // file that shrank, is a failure wherever it comes.
    for (;;) {
        const read_result header = read_chunk_header(in, &chunk);
        if (header == input_ended) return data_found ? 1 : report_no_data_chunk();
        if (header == input_failed) return report_read_failure();
        uint64_t consumed = 0;  // bytes of the chunk read by its handler
        if (std::memcmp(chunk.id, "fmt ", 4) == 0) {
            const read_result fields = read_format_chunk(in, chunk.size, &format, &consumed);
            if (fields == input_failed) return report_read_failure();
            if (fields == input_ended) {
                console_print(L"WAVEが壊れています？\n");
                return 0;
            }
        } else if (std::memcmp(chunk.id, "data", 4) == 0) {
            data_found = true;
            const data_result done =
                read_data_chunk(in, &chunk, data_sizes, &format, para, chapter, &consumed);
            if (done == data_failed) return 0;
            if (done == data_walk_ends) return 1;
        } else if (form == rf64_form && std::memcmp(chunk.id, "ds64", 4) == 0) {
            if (read_ds64_chunk(in, chunk.size, &ds64, &consumed) == input_failed)
                return report_read_failure();
        } else {
            print_unknown_chunk(&chunk);
        }
        if (step_over(in, rest_of_chunk(&chunk, consumed)) == input_failed) return report_read_failure();
    }
}
