// A stream that reads as the given bytes and then fails with EIO, as a disk
// with a bad sector does: a read error that is not the end of the input, in
// the middle of a pass. glibc only (fopencookie), for the unit tests.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>

namespace failing_stream_detail {

struct source {
    std::string bytes;
    size_t at;
};

inline ssize_t read_some(void *cookie, char *buffer, size_t size) {
    source *from = static_cast<source *>(cookie);
    if (from->at == from->bytes.size()) {
        errno = EIO;
        return -1;
    }
    const size_t count = std::min(size, from->bytes.size() - from->at);
    std::memcpy(buffer, from->bytes.data() + from->at, count);
    from->at += count;
    return static_cast<ssize_t>(count);
}

inline int close_source(void *cookie) {
    delete static_cast<source *>(cookie);
    return 0;
}

}  // namespace failing_stream_detail

// Closed with fclose, like any stream; it cannot seek.
inline FILE *failing_stream(const std::string &bytes) {
    cookie_io_functions_t io = {failing_stream_detail::read_some, nullptr, nullptr,
                                failing_stream_detail::close_source};
    return fopencookie(new failing_stream_detail::source{bytes, 0}, "rb", io);
}
