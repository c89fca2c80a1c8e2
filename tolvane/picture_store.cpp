// The store of the counted pictures; see picture_store.h.
//
// A record is a picture's PTS: its base in 32 bits and its ticks in 64,
// most significant byte first.
#include "picture_store.h"

namespace {

// 4 bytes of base and 8 of ticks; store_picture and next_stored_picture must agree on this layout.
constexpr size_t record_size = 12;

}  // namespace

bool open_picture_store(picture_store *store, const wchar_t *beside) {
    store->count = 0;
    store->first = {0, 0};
    store->duration_eighths = 0;
    return open_scratch_store(&store->records, beside);
}

void store_picture(picture_store *store, ts_time pts) {
    unsigned char record[record_size];
    put_big_endian(record, pts.base, 4);
    // Negative ticks pass through uint64_t and come back unchanged by the cast in
    // next_stored_picture.
    put_big_endian(record + 4, static_cast<uint64_t>(pts.ticks), 8);
    append_to_store(&store->records, record, sizeof record);
    // Tested before count goes up, so only the first picture stored sets it.
    if (store->count == 0) store->first = pts;
    store->count += 1;
}

bool finish_picture_store(picture_store *store) { return finish_scratch_store(&store->records); }

read_status next_stored_picture(picture_store *store, ts_time *pts) {
    input_reader *reader = store_reader(&store->records);
    // Fewer than 12 bytes ahead means the end or a failed read, and reader_failed tells which;
    // *pts is then left as it was.
    if (bytes_ahead(reader, record_size) < record_size) return reader_failed(reader) ? read_failed : read_end;
    const unsigned char *b = reader_bytes(reader);
    *pts = {static_cast<uint32_t>(get_big_endian(b, 4)), static_cast<int64_t>(get_big_endian(b + 4, 8))};
    take_bytes(reader, record_size);
    return read_ok;
}

// Only the reading position goes back: count, first and duration_eighths stay, and the next read
// gives picture 0 again.
bool rewind_picture_store(picture_store *store) { return rewind_reader(store_reader(&store->records)); }

void close_picture_store(picture_store *store) { close_scratch_store(&store->records); }
