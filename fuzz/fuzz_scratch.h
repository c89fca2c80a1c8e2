// What both fuzz targets need around a core: a private scratch directory for
// the input and output files, the fuzz input written to a file, and a check
// that the core closed every file it opened.
#pragma once

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz_scratch {

inline std::string &dir() {
    static std::string path;
    return path;
}

inline int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

// Removed without a shell, so that no character of $TMPDIR can change the command.
inline void remove_dir() {
    const std::string &path = dir();
    if (path.empty()) return;
    if (nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        fprintf(stderr, "could not remove %s\n", path.c_str());
}

// Sets the cores' locale, makes the scratch directory below $TMPDIR (or
// /tmp), removed at exit, and sends the cores' console lines to /dev/null.
inline void start() {
    setlocale(LC_ALL, "C.UTF-8");
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz.XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    dir() = pattern;
    atexit(remove_dir);
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
}

// A path as the wide file name of a job record's field of `size` characters.
inline void set_name(wchar_t *field, size_t size, const std::string &path) {
    swprintf(field, size, L"%s", path.c_str());
}

inline std::string path_of(const char *name) { return dir() + "/" + name; }

inline void write_file(const std::string &path, const uint8_t *data, size_t size) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr || (size > 0 && fwrite(data, 1, size, file) != size) || fclose(file) != 0) {
        perror(path.c_str());
        abort();
    }
}

// The lowest free descriptor: the same before and after a call unless the
// call left a file open.
inline int lowest_free_fd() {
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) abort();
    close(fd);
    return fd;
}

inline void check_result(int result, int fd_before, const char *core, int highest = 1) {
    if (result < 0 || result > highest) {
        fprintf(stderr, "%s returned %d, not 0 to %d\n", core, result, highest);
        abort();
    }
    int fd_after = lowest_free_fd();
    if (fd_after != fd_before) {
        fprintf(stderr, "%s left a file open (lowest free descriptor %d, was %d)\n", core,
                fd_after, fd_before);
        abort();
    }
}

// Reads the options off the front of the input, a byte at a time; missing
// bytes read as 0.
struct option_bytes {
    const uint8_t *data;
    size_t size;

    uint8_t next() {
        if (size == 0) return 0;
        uint8_t b = *data++;
        --size;
        return b;
    }
    uint32_t next_u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(next()) << (8 * i);
        return v;
    }
};

// A signed 32-bit option: mode byte picks the default, a small or a full
// value, or one of the extremes; four value bytes follow in any case, so the
// layout of the input does not depend on the mode.
inline int32_t pick_int32(option_bytes *options, int32_t default_value) {
    uint8_t mode = options->next();
    uint32_t raw = options->next_u32();
    switch (mode % 8) {
    case 0: return default_value;
    case 1: return static_cast<int8_t>(raw);
    case 2: return static_cast<int16_t>(raw);
    case 3: return static_cast<uint16_t>(raw);
    case 4: return INT32_MIN;
    case 5: return INT32_MAX;
    case 6: return -static_cast<int32_t>(raw & 0xFFFFFF) - 1;  // any negative down to -2^24
    default: return static_cast<int32_t>(raw);
    }
}

}  // namespace fuzz_scratch
