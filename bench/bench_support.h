// Helpers of the benchmarks that start programs and mounts. Every
// benchmark is a program of its own, so all of this is inline.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// The directory of the running benchmark (the build's bench directory).
inline std::string executable_directory() {
    char path[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? size_t(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

// The text after `name` (such as "--runs=") of the first argument that
// starts with it; the fallback when there is none.
inline std::string option_value(int argc, char** argv, const char* name, const std::string& fallback) {
    size_t n = std::strlen(name);
    for (int i = 1; i < argc; i++)
        if (!std::strncmp(argv[i], name, n)) return argv[i] + n;
    return fallback;
}

// Starts argv[0] from PATH with standard output and error going to
// `output`. With `own_group` the child gets its own process group, so that
// a Ctrl-C at the terminal reaches only the benchmark, which then unmounts
// in order.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& output, bool append = false,
                   bool own_group = false) {
    pid_t pid = fork();
    if (pid == 0) {
        if (own_group) setpgid(0, 0);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Runs a command to its end, output discarded; its exit status (127 when it
// could not start, 128 when a signal ended it).
inline int run(const std::vector<std::string>& argv, bool own_group = false) {
    pid_t pid = spawn(argv, "/dev/null", false, own_group);
    if (pid < 0) return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A mount point shows a device of its own once the file system is up.
inline bool is_mounted(const std::string& point) {
    struct stat a, b;
    const std::string parent = point.substr(0, point.rfind('/'));
    return stat(point.c_str(), &a) == 0 && stat(parent.c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Milliseconds of the fastest of `rounds` runs; `prepare`, not timed, runs
// before each (to reset what a run changes).
inline double best_ms(int rounds, const std::function<void()>& prepare, const std::function<void()>& run) {
    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        prepare();
        auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

inline double best_ms(int rounds, const std::function<void()>& run) { return best_ms(rounds, [] {}, run); }

// The same in processor time of the whole process (all its threads): on a
// process pinned to one core, the work itself, whatever else the machine runs.
inline double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
inline double best_cpu_ms(int rounds, const std::function<void()>& prepare, const std::function<void()>& run) {
    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        prepare();
        const double t0 = process_cpu_ms();
        run();
        best = std::min(best, process_cpu_ms() - t0);
    }
    return best;
}
inline double best_cpu_ms(int rounds, const std::function<void()>& run) { return best_cpu_ms(rounds, [] {}, run); }
