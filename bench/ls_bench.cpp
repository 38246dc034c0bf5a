// Times `ls -l` of a 10,000-entry directory served three ways and prints
// the ratios:
//   (a) a real tmpfs directory of 10,000 files,
//   (b) the minimal in-memory FUSE server with the same names and sizes,
//   (c) a KRXFS recording directory of 10,000 frames over 10 chunk files.
// Each listing runs after the kernel's attribute and entry caches (1 s by
// default) have expired, so every run asks the file system again. The
// target: (c) / (b) at most 1.5.
//
//   bench_ls_bench [--count=N] [--runs=N] [--krxfs=PATH] [--server=PATH]
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "krx_writer/krx_writer.h"

namespace {

using clock_type = std::chrono::steady_clock;

bool wait_mounted(const std::string& point) {
    for (int i = 0; i < 3000; i++) {
        if (is_mounted(point)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// CPU time (user + system) a process has used so far, in milliseconds.
double cpu_ms(pid_t pid) {
    if (pid <= 0) return 0;
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return 0;
    char text[1024] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    const char* p = std::strrchr(text, ')');  // the command name may hold blanks
    unsigned long utime = 0, stime = 0;
    if (p) std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

struct listing_time {
    double wall_ms;
    double server_cpu_ms;
};

listing_time time_listing(const std::string& directory, pid_t server = 0) {
    const double cpu_before = cpu_ms(server);
    auto start = clock_type::now();
    run({"ls", "-l", "--color=never", directory});
    const double wall = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    return {wall, cpu_ms(server) - cpu_before};
}

// Rounds over all directories, so that load from elsewhere on the machine
// falls on every one of them alike; medians per directory.
std::vector<listing_time> median_listings(const std::vector<std::string>& directories,
                                          const std::vector<pid_t>& servers, int runs) {
    std::vector<std::vector<double>> walls(directories.size()), cpus(directories.size());
    for (int round = 0; round < runs; round++)
        for (size_t d = 0; d < directories.size(); d++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // let the kernel caches expire
            listing_time t = time_listing(directories[d], servers[d]);
            walls[d].push_back(t.wall_ms);
            cpus[d].push_back(t.server_cpu_ms);
        }
    std::vector<listing_time> medians;
    for (size_t d = 0; d < directories.size(); d++) medians.push_back({median(walls[d]), median(cpus[d])});
    return medians;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string here = executable_directory();
    const unsigned count = unsigned(std::stoul(option_value(argc, argv, "--count=", "10000")));
    const int runs = std::stoi(option_value(argc, argv, "--runs=", "9"));
    const std::string krxfs = option_value(argc, argv, "--krxfs=", here + "/../krxfs");
    const std::string server = option_value(argc, argv, "--server=", here + "/bench_minimal_fuse_server");

    char pattern[] = "/tmp/krxfs-ls-bench-XXXXXX";
    const std::string work = mkdtemp(pattern);
    const std::string shm_base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : work;
    const std::string tmpfs_dir = shm_base + "/krxfs-ls-bench-" + std::to_string(getpid());
    const std::string min_mnt = work + "/minimal", krx_mnt = work + "/krxfs", src = work + "/src";
    for (const std::string& d : {tmpfs_dir, min_mnt, krx_mnt, src}) mkdir(d.c_str(), 0777);

    // (a) real files with the listing's names and sizes (sparse).
    krx_recording_plan plan;
    plan.path = src + "/clip.KRX";
    plan.frame_count = count;
    plan.chunk_files = 10;
    const off_t frame_size = 65536 + off_t(plan.width) * plan.height * 2;
    char name[64];
    for (unsigned i = 0; i < count; i++) {
        std::snprintf(name, sizeof name, "/clip_%06u.dng", i);
        int fd = open((tmpfs_dir + name).c_str(), O_CREAT | O_WRONLY, 0666);
        if (fd >= 0) {
            if (ftruncate(fd, frame_size) != 0) std::perror("ftruncate");
            close(fd);
        }
    }

    // (b) the minimal server.
    pid_t server_pid = spawn({server, "--count=" + std::to_string(count), "--size=" + std::to_string(frame_size),
                              "--stem=clip", "-f", min_mnt},
                             "/dev/null");
    // (c) KRXFS over a written recording.
    std::string error;
    if (!write_recording(plan, &error)) {
        std::fprintf(stderr, "ls_bench: write_recording: %s\n", error.c_str());
        return 1;
    }
    pid_t krxfs_pid = spawn({krxfs, "--krx_dir=" + src, "--port=0", "-f", krx_mnt}, "/dev/null");
    bool mounted = wait_mounted(min_mnt) && wait_mounted(krx_mnt);

    int status = 0;
    if (!mounted) {
        std::fprintf(stderr, "ls_bench: a mount did not come up\n");
        status = 1;
    } else {
        const std::string krx_dir = krx_mnt + "/clip.KRX";
        const double first = time_listing(krx_dir).wall_ms;  // builds the index file
        time_listing(min_mnt + "/clip");
        std::vector<listing_time> medians =
            median_listings({tmpfs_dir, min_mnt + "/clip", krx_dir}, {0, server_pid, krxfs_pid}, runs);
        const double real = medians[0].wall_ms, minimal = medians[1].wall_ms, krx = medians[2].wall_ms;
        std::printf("ls -l of %u entries, median of %d runs\n", count, runs);
        std::printf("  (a) tmpfs directory          %9.1f ms\n", real);
        std::printf("  (b) minimal FUSE server      %9.1f ms\n", minimal);
        std::printf("  (c) KRXFS recording          %9.1f ms   (first listing, index built: %.1f ms)\n", krx,
                    first);
        std::printf("  ratio (c)/(b)                %9.2f   (target <= 1.50)\n", krx / minimal);
        std::printf("  ratio (b)/(a)                %9.2f\n", minimal / real);
        std::printf("  ratio (c)/(a)                %9.2f\n", krx / real);
        std::printf("  server CPU per listing: (b) %.0f ms, (c) %.0f ms, ratio %.2f\n", medians[1].server_cpu_ms,
                    medians[2].server_cpu_ms, medians[2].server_cpu_ms / std::max(1.0, medians[1].server_cpu_ms));
    }
    run({"fusermount", "-u", krx_mnt});
    run({"fusermount", "-u", min_mnt});
    for (pid_t pid : {server_pid, krxfs_pid}) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    run({"rm", "-rf", work, tmpfs_dir});
    return status;
}
