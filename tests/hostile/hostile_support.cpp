#include "hostile_support.h"

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

program_result run_tool(const std::string &exe, const std::vector<std::string> &args,
                        const std::string &cwd, const std::vector<std::string> &env) {
    program_result r = run_program(exe, args, cwd, env);
    r.out = console_text(r.out);
    return r;
}

std::string read_text(const std::string &path) { return console_text(read_file(path)); }

std::string make_deep_path(const std::string &dir, size_t length, char fill) {
    std::string path;
    while (length - path.size() > 201) {
        path += std::string(200, fill);
        if (!std::filesystem::create_directory(dir + "/" + path))
            throw std::runtime_error("cannot make " + path);
        path += '/';
    }
    path += std::string(length - path.size(), fill);
    return path;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

#ifdef _WIN32

// The tests that drop rights and make sparse files are POSIX only.
program_result run_unprivileged(const std::string &, const std::vector<std::string> &,
                                const std::string &, bool *available) {
    *available = false;
    return program_result{};
}

bool make_sparse_file(const std::string &, uint64_t, const std::vector<std::pair<uint64_t, std::string>> &) {
    return false;
}

void scratch_test::TearDown() { remove_tree(dir); }

#else

namespace {

const char setpriv_path[] = "/usr/bin/setpriv";

}  // namespace

program_result run_unprivileged(const std::string &exe, const std::vector<std::string> &args,
                                const std::string &cwd, bool *available) {
    *available = true;
    if (geteuid() != 0) return run_tool(exe, args, cwd);
    if (access(setpriv_path, X_OK) != 0) {
        *available = false;
        return program_result{};
    }
    std::vector<std::string> wrapped = {"--reuid=65534", "--regid=65534", "--clear-groups", exe};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return run_tool(setpriv_path, wrapped, cwd);
}

bool make_sparse_file(const std::string &path, uint64_t size,
                      const std::vector<std::pair<uint64_t, std::string>> &pieces) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    // Probe with 64 MiB first, so that a file system without holes is not
    // asked for gigabytes of zeros.
    struct stat st;
    bool ok = ftruncate(fd, off_t{64} << 20) == 0 && fstat(fd, &st) == 0 &&
              static_cast<uint64_t>(st.st_blocks) * 512 < (uint64_t{1} << 20);
    ok = ok && ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto &piece : pieces)
        ok = ok && pwrite(fd, piece.second.data(), piece.second.size(),
                          static_cast<off_t>(piece.first)) ==
                       static_cast<ssize_t>(piece.second.size());
    ok = ok && fstat(fd, &st) == 0;
    close(fd);
    if (!ok) unlink(path.c_str());
    // A few blocks around each piece; 1 MiB is plenty.
    return ok && static_cast<uint64_t>(st.st_blocks) * 512 < (uint64_t{1} << 20);
}

void scratch_test::TearDown() {
    chmod(dir.c_str(), 0700);
    chmod(path("ro").c_str(), 0700);
    remove_tree(dir);
}

#endif
