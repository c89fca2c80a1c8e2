// A library that the end-to-end tests preload (LD_PRELOAD) into a program to
// make its input fail as disks and other programs make it fail, at a byte
// that the test chooses. Linux only. Set in the program's environment:
//
//   FAULT_FILE=path   the file whose reads are faulted (matched by device
//                     and inode, however the program spells its name)
//   FAULT_AT=n        the byte at which the fault strikes
//   FAULT_KIND=eio    every read at or past byte n fails with EIO; a read
//                     across n gives the bytes before it
//   FAULT_KIND=shrink the first read that reaches past byte n truncates the
//                     file to n bytes first, as another program would
//   FAULT_KIND=replace  with FAULT_WITH=path: when a read starts at byte 0
//                     for the second time (a second pass over the file), the
//                     file's bytes are first replaced by those of that file,
//                     in place, as a program that rewrites it between the
//                     passes would (FAULT_AT is not used)
//   FAULT_NO_TMPFILE=1  open() with O_TMPFILE fails with EOPNOTSUPP, as on a
//                     file system without unnamed files
//
// The programs call read() and open() themselves, so the calls come here
// before they reach the C library.
// Both open and open64 are defined here, so the headers must not rename one
// to the other.
#undef _FILE_OFFSET_BITS
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

typedef ssize_t (*read_function)(int, void *, size_t);
typedef int (*open_function)(const char *, int, ...);
typedef int (*openat_function)(int, const char *, int, ...);

enum fault_kind { fault_eio, fault_shrink, fault_replace };

struct fault {
    bool looked;
    bool active;
    fault_kind kind;
    bool struck;
    int reads_from_start;
    const char *with;
    const char *path;
    off_t at;
    dev_t device;
    ino_t inode;
};

fault the_fault;

template <typename function>
function next_symbol(const char *name) {
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

// The fault is looked up once, when the file exists (it is the input: it does).
void look_up_fault() {
    if (the_fault.looked) return;
    the_fault.looked = true;
    const char *path = getenv("FAULT_FILE");
    const char *at = getenv("FAULT_AT");
    const char *kind = getenv("FAULT_KIND");
    struct stat status;
    if (path == nullptr || kind == nullptr || stat(path, &status) != 0) return;
    the_fault.kind = strcmp(kind, "shrink") == 0 ? fault_shrink : strcmp(kind, "replace") == 0 ? fault_replace : fault_eio;
    the_fault.with = getenv("FAULT_WITH");
    if (the_fault.kind == fault_replace ? the_fault.with == nullptr : at == nullptr) return;
    the_fault.active = true;
    the_fault.path = path;
    the_fault.at = at != nullptr ? static_cast<off_t>(strtoll(at, nullptr, 10)) : 0;
    the_fault.device = status.st_dev;
    the_fault.inode = status.st_ino;
}

bool is_faulted_file(int fd) {
    look_up_fault();
    struct stat status;
    return the_fault.active && fstat(fd, &status) == 0 && status.st_dev == the_fault.device &&
           status.st_ino == the_fault.inode;
}

// The file's bytes become those of FAULT_WITH, in place.
void replace_file() {
    static read_function real_read = next_symbol<read_function>("read");
    const int from = ::open(the_fault.with, O_RDONLY);
    const int to = ::open(the_fault.path, O_WRONLY | O_TRUNC);
    if (from < 0 || to < 0) abort();
    char bytes[65536];
    for (ssize_t got; (got = real_read(from, bytes, sizeof bytes)) > 0;)
        if (write(to, bytes, static_cast<size_t>(got)) != got) abort();
    close(from);
    close(to);
}

// How many of `count` bytes a read at the file's position may give; -1: it fails.
ssize_t faulted_count(int fd, size_t count) {
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) return static_cast<ssize_t>(count);
    const off_t end = position + static_cast<off_t>(count);
    if (the_fault.kind == fault_replace) {
        if (position == 0 && ++the_fault.reads_from_start == 2) replace_file();
        return static_cast<ssize_t>(count);
    }
    if (the_fault.kind == fault_shrink) {
        if (!the_fault.struck && end > the_fault.at) {
            the_fault.struck = true;
            if (truncate(the_fault.path, the_fault.at) != 0) abort();
        }
        return static_cast<ssize_t>(count);
    }
    if (position >= the_fault.at) return -1;
    return end > the_fault.at ? static_cast<ssize_t>(the_fault.at - position) : static_cast<ssize_t>(count);
}

bool refuses_tmpfile(int flags) {
    if ((flags & O_TMPFILE) != O_TMPFILE) return false;
    const char *no_tmpfile = getenv("FAULT_NO_TMPFILE");
    return no_tmpfile != nullptr && strcmp(no_tmpfile, "1") == 0;
}

// The mode argument is there only with O_CREAT or O_TMPFILE.
mode_t mode_argument(int flags, va_list args) {
    if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE) return 0;
    return static_cast<mode_t>(va_arg(args, int));
}

int refused() {
    errno = EOPNOTSUPP;
    return -1;
}

ssize_t faulted_read(int fd, void *buffer, size_t count) {
    static read_function real_read = next_symbol<read_function>("read");
    if (is_faulted_file(fd)) {
        const ssize_t allowed = faulted_count(fd, count);
        if (allowed < 0) {
            errno = EIO;
            return -1;
        }
        count = static_cast<size_t>(allowed);
    }
    return real_read(fd, buffer, count);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void *buffer, size_t count) { return faulted_read(fd, buffer, count); }

ssize_t __read_chk(int fd, void *buffer, size_t count, size_t) { return faulted_read(fd, buffer, count); }

int open(const char *path, int flags, ...) {
    static open_function real_open = next_symbol<open_function>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return refuses_tmpfile(flags) ? refused() : real_open(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    static open_function real_open = next_symbol<open_function>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return refuses_tmpfile(flags) ? refused() : real_open(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...) {
    static openat_function real_openat = next_symbol<openat_function>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return refuses_tmpfile(flags) ? refused() : real_openat(dir, path, flags, mode);
}

}  // extern "C"
