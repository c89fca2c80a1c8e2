// The scratch file's records written and read back; see scratch_store.h.
#include "scratch_store.h"

#include <cstring>

namespace {

// A failed write only sets write_failed, which stays set until finish_scratch_store reports it;
// filled returns to 0 either way, so appending can go on.
void write_out(scratch_store *store) {
    if (store->filled > 0 && !write_scratch(&store->file, store->room, store->filled)) store->write_failed = true;
    store->filled = 0;
}

}  // namespace

bool open_scratch_store(scratch_store *store, const wchar_t *beside) {
    store->room = reinterpret_cast<unsigned char *>(allocate_stream_buffer());
    if (store->room == nullptr) {
        print_memory_line();
        return false;
    }
    if (!create_scratch_file(beside, &store->file)) {
        console_print(L"一時ファイルを作成できませんでした。\n");
        // False leaves the caller nothing to close, so the buffer goes back here.
        free_stream_buffer(reinterpret_cast<char *>(store->room));
        return false;
    }
    store->filled = 0;
    store->write_failed = false;
    return true;
}

void append_to_store(scratch_store *store, const unsigned char *bytes, size_t count) {
    // A record that exactly fills the room still fits: 524280 + 8 is not above 524288. One record
    // must never exceed stream_buffer_size.
    if (store->filled + count > stream_buffer_size) write_out(store);
    std::memcpy(store->room + store->filled, bytes, count);
    store->filled += count;
}

bool finish_scratch_store(scratch_store *store) {
    // The last bytes must go out before the reader takes over the same room.
    write_out(store);
    start_reader(&store->reader, &store->file, store->room, stream_buffer_size);
    if (!store->write_failed && rewind_reader(&store->reader)) return true;
    // The file and room stay held here until close_scratch_store.
    console_print(L"一時ファイルの書き出しに失敗しました。\n");
    return false;
}

void close_scratch_store(scratch_store *store) {
    close_input(&store->file);
    free_stream_buffer(reinterpret_cast<char *>(store->room));
}
