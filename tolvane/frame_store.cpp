// The store of a transport stream's frames; see frame_store.h.
//
// The records lie back to back. A frame: 0x01, its start (the base in 32
// bits, the ticks in 64, most significant byte first), then the frame as it
// is (it begins with 0xFF); or 0x02, its start and its header alone. Frames
// lost: 0x00 and the count in 32 bits.
#include "frame_store.h"

namespace {

constexpr unsigned char frame_tag = 0x01;
constexpr unsigned char header_tag = 0x02;
constexpr unsigned char lost_tag = 0x00;
constexpr size_t frame_prefix_size = 13;
constexpr size_t lost_record_size = 5;

}  // namespace

bool open_frame_store(frame_store *store, const wchar_t *beside, bool bodies) {
    store->bodies = bodies;
    return open_scratch_store(&store->records, beside);
}

void store_frame(frame_store *store, const unsigned char *frame, size_t length, ts_time start) {
    unsigned char prefix[frame_prefix_size];
    prefix[0] = store->bodies ? frame_tag : header_tag;
    put_big_endian(prefix + 1, start.base, 4);
    put_big_endian(prefix + 5, static_cast<uint64_t>(start.ticks), 8);
    append_to_store(&store->records, prefix, sizeof prefix);
    append_to_store(&store->records, frame, store->bodies ? length : adts_header_size);
}

void store_lost_frames(frame_store *store, uint32_t missing) {
    unsigned char record[lost_record_size];
    record[0] = lost_tag;
    put_big_endian(record + 1, missing, 4);
    append_to_store(&store->records, record, sizeof record);
}

bool finish_storing(frame_store *store) { return finish_scratch_store(&store->records); }

stored_record next_stored_record(frame_store *store, source_frame *frame, uint32_t *missing) {
    input_reader *reader = store_reader(&store->records);
    if (bytes_ahead(reader, lost_record_size) < lost_record_size)
        return reader_failed(reader) ? stored_unread : stored_end;
    const unsigned char *bytes = reader_bytes(reader);
    if (bytes[0] == lost_tag) {
        *missing = static_cast<uint32_t>(get_big_endian(bytes + 1, 4));
        take_bytes(reader, lost_record_size);
        return stored_lost;
    }
    // Only whole frames that passed the test were stored: anything else read
    // back is a read that failed.
    const size_t need = frame_prefix_size + adts_header_size;
    const bool whole = bytes[0] == frame_tag;
    if ((!whole && bytes[0] != header_tag) || bytes_ahead(reader, need) < need) return stored_unread;
    bytes = reader_bytes(reader);
    if (!decode_adts_header(bytes + frame_prefix_size, &frame->header)) return stored_unread;
    frame->time = {static_cast<uint32_t>(get_big_endian(bytes + 1, 4)), static_cast<int64_t>(get_big_endian(bytes + 5, 8))};
    const size_t length = frame_prefix_size + (whole ? frame->header.aac_frame_length : adts_header_size);
    if (bytes_ahead(reader, length) < length) return stored_unread;
    frame->bytes = reader_bytes(reader) + frame_prefix_size;
    take_bytes(reader, length);
    return stored_frame;
}

bool seek_store(frame_store *store, uint64_t position) { return seek_reader(store_reader(&store->records), position); }

bool rewind_store(frame_store *store) { return rewind_reader(store_reader(&store->records)); }

void close_frame_store(frame_store *store) { close_scratch_store(&store->records); }
