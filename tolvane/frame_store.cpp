// The store of a transport stream's frames; see frame_store.h.
//
// The records lie back to back: a frame as it is (it begins with 0xFF), or a
// record of lost frames of a frame header's size, a zero byte (no ADTS header
// begins so), the count in 32 bits, most significant byte first, and zeros.
#include "frame_store.h"

#include <cstring>

namespace {

constexpr size_t lost_record_size = adts_header_size;

void write_out(frame_store *store) {
    if (store->out_filled > 0 && !write_scratch(&store->file, store->out, store->out_filled))
        store->write_failed = true;
    store->out_filled = 0;
}

void append(frame_store *store, const unsigned char *bytes, size_t count) {
    if (store->out_filled + count > stream_buffer_size) write_out(store);
    std::memcpy(store->out + store->out_filled, bytes, count);
    store->out_filled += count;
}

}  // namespace

bool open_frame_store(frame_store *store, const wchar_t *beside) {
    store->out = reinterpret_cast<unsigned char *>(allocate_stream_buffer());
    if (store->out == nullptr) {
        print_memory_line();
        return false;
    }
    if (!create_scratch_file(beside, &store->file)) {
        console_print(L"一時ファイルを作成できませんでした。\n");
        free_stream_buffer(reinterpret_cast<char *>(store->out));
        return false;
    }
    store->out_filled = 0;
    store->write_failed = false;
    return true;
}

void store_frame(frame_store *store, const unsigned char *frame, size_t length) { append(store, frame, length); }

void store_lost_frames(frame_store *store, uint32_t missing) {
    const unsigned char record[lost_record_size] = {0x00,
                                                    static_cast<unsigned char>(missing >> 24),
                                                    static_cast<unsigned char>(missing >> 16),
                                                    static_cast<unsigned char>(missing >> 8),
                                                    static_cast<unsigned char>(missing),
                                                    0x00,
                                                    0x00};
    append(store, record, sizeof record);
}

bool finish_storing(frame_store *store) {
    write_out(store);
    start_reader(&store->reader, &store->file, store->out, stream_buffer_size);
    if (!store->write_failed && rewind_store(store)) return true;
    console_print(L"一時ファイルの書き出しに失敗しました。\n");
    return false;
}

stored_record next_stored_record(frame_store *store, source_frame *frame, uint32_t *missing) {
    input_reader *reader = &store->reader;
    if (bytes_ahead(reader, adts_header_size) < adts_header_size)
        return reader_failed(reader) ? stored_unread : stored_end;
    const unsigned char *bytes = reader_bytes(reader);
    if (bytes[0] == 0x00) {
        *missing = (static_cast<uint32_t>(bytes[1]) << 24) | (static_cast<uint32_t>(bytes[2]) << 16) |
                   (static_cast<uint32_t>(bytes[3]) << 8) | bytes[4];
        take_bytes(reader, lost_record_size);
        return stored_lost;
    }
    // Only whole frames that passed the test were stored: anything else read
    // back is a read that failed.
    if (!decode_adts_header(bytes, &frame->header)) return stored_unread;
    const size_t length = frame->header.aac_frame_length;
    if (bytes_ahead(reader, length) < length) return stored_unread;
    frame->bytes = reader_bytes(reader);
    take_bytes(reader, length);
    return stored_frame;
}

bool rewind_store(frame_store *store) { return rewind_reader(&store->reader); }

void close_frame_store(frame_store *store) {
    close_input(&store->file);
    free_stream_buffer(reinterpret_cast<char *>(store->out));
}
