/*
 * Runs programs for the tests and collects their output, and builds the long paths and sparse
 * files they are fed. A run that is simply waited for goes through run_tool, which
 * run_unprivileged wraps when root has to be dropped. A started_program instead forks in its
 * constructor; ended and finish then reap the child and drain its two pipes, sharing the reaped
 * flag, the wait status and the descriptors, and the destructor clears up what they left. On
 * Windows the helpers that need POSIX only report that they are unavailable.
 */
#include "hostile_support.h"

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

#ifndef _WIN32
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

program_result run_tool(const std::string &exe, const std::vector<std::string> &args,
                        const std::string &cwd, const std::vector<std::string> &env) {
    program_result r = run_program(exe, args, cwd, env);
    // Only standard output is converted; err stays as run_program gave it.
    r.out = console_text(r.out);
    return r;
}

std::string read_text(const std::string &path) { return console_text(read_file(path)); }

std::string make_deep_path(const std::string &dir, size_t length, char fill) {
    std::string path;
    // Each round adds 201 characters and runs only if more than that remain, so the last component
    // is never empty. A length of 1023 makes five directories and leaves 1023 - 1005 = 18
    // characters.
    while (length - path.size() > 201) {
        path += std::string(200, fill);
        // An existing directory also gives false, so a second call with the same fill in the same
        // dir throws.
        if (!std::filesystem::create_directory(dir + "/" + path))
            throw std::runtime_error("cannot make " + path);
        path += '/';
    }
    path += std::string(length - path.size(), fill);
    return path;
}

// Lines keep their '\n', and a last line without one is kept too: "a\n\nb" gives "a\n", "\n" and
// "b". Empty text gives no lines.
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
    // Root's supplementary groups are cleared as well, since they could still grant access that
    // the new user and group lack.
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
    // st_blocks counts units of 512 bytes, so the 64 MiB probe must take fewer than 2048 of them.
    bool ok = ftruncate(fd, off_t{64} << 20) == 0 && fstat(fd, &st) == 0 &&
              static_cast<uint64_t>(st.st_blocks) * 512 < (uint64_t{1} << 20);
    ok = ok && ftruncate(fd, static_cast<off_t>(size)) == 0;
    // A short write counts as a failure. Once ok is false the remaining steps are skipped, but the
    // descriptor is still closed below.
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

started_program::started_program(const std::string &exe, const std::vector<std::string> &args,
                                 const std::string &cwd, const std::vector<std::string> &env, int input_fd) {
    // Close-on-exec: a program started after this one (two at once) must
    // not hold its pipes open.
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Both arrays are built before the fork, so the child has nothing to allocate between fork and
    // execve.
    std::vector<char *> argv = exec_words(exe, args);
    std::vector<char *> envp = exec_environment(env);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int in_fd = input_fd >= 0 ? input_fd : open("/dev/null", O_RDONLY);
        if (in_fd < 0) _exit(125);
        // The copies made by dup2 lose close-on-exec and survive execve, while the pipe ends they
        // came from close there.
        dup2(in_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Ignored signals and the signal mask are inherited through execve, so both are reset.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        // This follows chdir, so a relative exe is looked up from cwd. _exit leaves the parent's
        // copied stdio buffers unflushed.
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, its reads would never meet the end of the output and
    // finish would not return.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

started_program::~started_program() {
    if (!reaped_) {
        // A child not yet reaped keeps its pid, so the signal cannot reach another process.
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &wstatus_, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

bool started_program::ended() {
    if (!reaped_) {
        // waitpid gives 0 while the child runs. Once it is reaped the call is not repeated, and
        // wstatus_ keeps the result.
        pid_t got = waitpid(pid_, &wstatus_, WNOHANG);
        reaped_ = got == pid_;
    }
    return reaped_;
}

// Takes what the pipes hold, waiting up to wait_ms for some.
void started_program::read_output(int wait_ms) {
    // A child may close both outputs and run on; sleeping here keeps finish from spinning.
    if (out_fd_ < 0 && err_fd_ < 0) {
        usleep(static_cast<useconds_t>(wait_ms) * 1000);
        return;
    }
    // poll passes over negative descriptors, so a pipe already closed needs no special case.
    struct pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, wait_ms) <= 0) return;
    for (int i = 0; i < 2; ++i) {
        int &fd = i == 0 ? out_fd_ : err_fd_;
        // Any event leads to a read, including a hang-up without data, which is how the end is
        // noticed.
        if (fd < 0 || fds[i].revents == 0) continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }
}

program_result started_program::finish(double seconds, bool *timed_out) {
    *timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Reading goes on while the child runs, since a full pipe would block it, and after it ends,
    // so that output left in the pipes is kept.
    while (!(ended() && out_fd_ < 0 && err_fd_ < 0)) {
        if (std::chrono::steady_clock::now() > deadline && !reaped_) {
            *timed_out = true;
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &wstatus_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
        read_output(20);
    }
    program_result result;
    result.out = out_;
    result.err = err_;
    if (WIFEXITED(wstatus_)) result.status = WEXITSTATUS(wstatus_);
    else if (WIFSIGNALED(wstatus_)) result.status = 128 + WTERMSIG(wstatus_);
    return result;
}

std::vector<std::string> open_file_targets(pid_t pid) {
    std::vector<std::string> targets;
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(fd_dir.c_str());
    if (d == nullptr) return targets;
    while (const dirent *entry = readdir(d)) {
        if (entry->d_name[0] == '.') continue;
        char target[4096];
        const std::string link = fd_dir + "/" + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target);
        // readlink adds no terminating zero, so the length comes from n. A descriptor closed in
        // the meantime fails and is left out.
        if (n > 0) targets.emplace_back(target, static_cast<size_t>(n));
    }
    closedir(d);
    return targets;
}

void scratch_test::TearDown() {
    // dir comes first, because "ro" cannot be reached without search permission on it. Where there
    // is no "ro", the failed chmod is ignored.
    chmod(dir.c_str(), 0700);
    chmod(path("ro").c_str(), 0700);
    remove_tree(dir);
}

#endif
