// What bench_mount_read and bench_playback share: their work directory,
// reading frame files like a player does, the copies of the rendered
// frames on tmpfs and the minimal FUSE server that serves the same bytes.
// Inline, as every benchmark is a program of its own.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "mount_session.h"

constexpr size_t read_size = 128 << 10;  // one read() call of a player

struct bench_paths {
    std::string work;    // the work directory, on tmpfs where there is one
    std::string src;     // the recordings
    std::string mnt;     // the mount point of every pass
    std::string copies;  // rendered frame files copied to tmpfs
    std::string log;     // the output of every mounted program
    std::string krxfs, server;
};

// The programs (--krxfs=, --server=; by default those of this build) and a
// fresh work directory with its folders. False, the reason printed, when
// there is none.
inline bool make_bench_paths(int argc, char** argv, const char* bench, bench_paths* p) {
    const std::string here = executable_directory();
    p->krxfs = option_value(argc, argv, "--krxfs=", here + "/../krxfs");
    p->server = option_value(argc, argv, "--server=", here + "/bench_minimal_fuse_server");
    p->work = make_work_directory();
    if (p->work.empty()) {
        std::fprintf(stderr, "%s: mkdtemp: %s\n", bench, std::strerror(errno));
        return false;
    }
    p->src = p->work + "/src";
    p->mnt = p->work + "/mnt";
    p->copies = p->work + "/copies";
    p->log = p->work + "/fs.log";
    for (const std::string& d : {p->src, p->mnt, p->copies}) mkdir(d.c_str(), 0777);
    return true;
}

// Unmounts what is still mounted and removes the work directory.
inline void remove_bench_paths(const bench_paths& p) {
    unmount_all();
    remove_work_directory(p.work, p.mnt);
}

struct pass_result {
    double seconds = 0;
    uint64_t bytes = 0;
    unsigned files = 0;
    bool ok = false;
    double fps() const { return seconds > 0 ? files / seconds : 0; }
    double mb_per_s() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
};

// Reads every file once, whole, in read_size calls, with `readers` threads
// each taking a contiguous share of the list, as several players reading
// parts of a clip would; one reader reads them in order on this thread.
// A reader stops at its first failure.
inline pass_result read_files(const std::vector<std::string>& files, int readers = 1) {
    std::vector<uint64_t> bytes(size_t(readers), 0);
    std::vector<unsigned> done(size_t(readers), 0);
    std::atomic<bool> failed{false};
    auto share = [&](int r) {
        std::vector<char> buffer(read_size);
        const size_t first = files.size() * size_t(r) / size_t(readers);
        const size_t last = files.size() * size_t(r + 1) / size_t(readers);
        for (size_t i = first; i < last; i++) {
            if (interrupted || !read_whole(files[i], buffer, &bytes[size_t(r)])) {
                failed = true;
                return;
            }
            done[size_t(r)]++;
        }
    };
    const auto start = std::chrono::steady_clock::now();
    if (readers == 1) {
        share(0);
    } else {
        std::vector<std::thread> threads;
        for (int r = 0; r < readers; r++) threads.emplace_back(share, r);
        for (std::thread& t : threads) t.join();
    }
    pass_result result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int r = 0; r < readers; r++) {
        result.bytes += bytes[size_t(r)];
        result.files += done[size_t(r)];
    }
    result.ok = !failed && !interrupted;
    return result;
}

// A pass over a fresh mount of the minimal server serving `frames` files of
// the bytes of `content`. With `kept` (its -o kernel_cache) the files are
// read twice and the second pass, served from the kernel's cache, counts:
// the ceiling of a second pass through FUSE.
inline pass_result minimal_pass(const bench_paths& p, const std::string& content, unsigned frames, int readers,
                                bool kept) {
    mount_session s;
    s.point = p.mnt;
    pass_result r;
    std::vector<std::string> argv = {p.server, "--count=" + std::to_string(frames), "--content=" + content,
                                     "--stem=clip"};
    if (kept) argv.insert(argv.end(), {"-o", "kernel_cache"});
    argv.insert(argv.end(), {"-f", p.mnt});
    if (!mount(s, argv, p.log)) return r;
    const std::vector<std::string> files = frame_files(p.mnt + "/clip", "clip", frames);
    r = read_files(files, readers);
    if (kept && r.ok) r = read_files(files, readers);
    unmount(s);
    return r;
}

// Copies the first `frames` frame files of the recording `stem` to the
// copies folder through a mount started with `krxfs_argv` (untimed): the
// tmpfs baseline and the minimal server's content.
inline bool copy_frames(const bench_paths& p, const std::vector<std::string>& krxfs_argv, const std::string& stem,
                        unsigned frames) {
    mount_session s;
    s.point = p.mnt;
    if (!mount(s, krxfs_argv, p.log)) return false;
    const std::vector<std::string> from = frame_files(p.mnt + "/" + stem + ".KRX", stem, frames);
    const std::vector<std::string> to = frame_files(p.copies, stem, frames);
    bool ok = true;
    for (unsigned i = 0; i < frames && ok && !interrupted; i++) ok = run({"cp", from[i], to[i]}) == 0;
    unmount(s);
    return ok && !interrupted;
}
