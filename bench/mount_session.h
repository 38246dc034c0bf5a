// File systems that a benchmark mounts for a pass and unmounts after it,
// unmounted in order also when the benchmark is interrupted; and reading
// files like cat does. Inline, as every benchmark is a program of its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

// Set by SIGINT, SIGTERM and SIGHUP: the benchmark stops and cleans up.
inline volatile sig_atomic_t interrupted = 0;

inline void catch_interruptions() {
    struct sigaction sa {};
    sa.sa_handler = [](int) { interrupted = 1; };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

// One running file system: its process and its mount point.
struct mount_session {
    pid_t pid = -1;
    std::string point;
};

inline std::vector<mount_session*> live_sessions;  // what the cleanup must unmount

inline bool wait_exit(pid_t pid, int tenths) {
    for (int i = 0; i < tenths; i++) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

inline void unmount(mount_session& s) {
    if (s.pid < 0) return;
    run({"fusermount", "-u", s.point}, true);
    if (is_mounted(s.point)) run({"umount", "-l", s.point}, true);
    if (!wait_exit(s.pid, 50)) {
        kill(s.pid, SIGTERM);
        if (!wait_exit(s.pid, 30)) {
            kill(s.pid, SIGKILL);
            wait_exit(s.pid, 30);
        }
    }
    s.pid = -1;
    live_sessions.erase(std::remove(live_sessions.begin(), live_sessions.end(), &s), live_sessions.end());
}

inline void unmount_all() {
    while (!live_sessions.empty()) unmount(*live_sessions.back());
}

// Starts the server in the foreground (its output appended to `log`) and
// waits up to 10 s for the mount.
inline bool mount(mount_session& s, const std::vector<std::string>& argv, const std::string& log) {
    s.pid = spawn(argv, log, true, true);
    if (s.pid < 0) return false;
    live_sessions.push_back(&s);
    for (int i = 0; i < 1000 && !interrupted; i++) {
        if (is_mounted(s.point)) return true;
        int status;
        if (waitpid(s.pid, &status, WNOHANG) == s.pid) {
            std::fprintf(stderr, "bench: %s ended before mounting (%s %d)\n", argv[0].c_str(),
                         WIFEXITED(status) ? "exit status" : "signal",
                         WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            s.pid = -1;
            live_sessions.erase(std::remove(live_sessions.begin(), live_sessions.end(), &s), live_sessions.end());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!interrupted) std::fprintf(stderr, "bench: %s did not mount within 10 s\n", s.point.c_str());
    unmount(s);
    return false;
}

// Reads one file to its end like cat: sequential read() calls of the
// buffer's size.
inline bool read_whole(const std::string& path, std::vector<char>& buffer, uint64_t* bytes) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0 && !interrupted) *bytes += uint64_t(n);
    close(fd);
    return n == 0;
}

// A field of /proc/PID/status in KiB ("VmRSS:", "VmHWM:"); -1 when absent.
inline long process_status_kib(pid_t pid, const char* field) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (!std::strncmp(line, field, n)) kib = std::atol(line + n);
    std::fclose(f);
    return kib;
}

// Removes the work directory unless a mount point below it is still mounted.
inline void remove_work_directory(const std::string& work, const std::string& mount_point) {
    if (work.empty()) return;
    if (is_mounted(mount_point)) {
        std::fprintf(stderr, "bench: %s is still mounted; leaving %s\n", mount_point.c_str(), work.c_str());
        return;
    }
    run({"rm", "-rf", "--one-file-system", work}, true);
}

// A fresh directory on tmpfs (or in /tmp without one); empty on failure.
inline std::string make_work_directory() {
    char pattern[] = "/dev/shm/krxfs-bench-XXXXXX";
    char fallback[] = "/tmp/krxfs-bench-XXXXXX";
    const char* work = mkdtemp(pattern);
    if (!work) work = mkdtemp(fallback);
    return work ? work : "";
}

// The frame files "<directory>/<stem>_%06u.dng" for frames 0 .. frames - 1.
inline std::vector<std::string> frame_files(const std::string& directory, const std::string& stem, unsigned frames) {
    std::vector<std::string> files;
    char name[96];
    for (unsigned i = 0; i < frames; i++) {
        std::snprintf(name, sizeof name, "/%s_%06u.dng", stem.c_str(), i);
        files.push_back(directory + name);
    }
    return files;
}

inline void print_log_tail(const std::string& log) {
    std::fprintf(stderr, "bench: last lines of %s:\n", log.c_str());
    std::string cmd = "tail -n 5 '" + log + "' >&2";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "(no log)\n");
}
