// Throughput of first reads of 1920x1080 frame files through a KRXFS mount,
// for 14-bit packed, LZMA and lossless-JPEG recordings, with one reader and
// with four readers in parallel (the files split among them), as ratios to
//   (a) the same number of files of the same size served from memory by the
//       minimal FUSE server (bench_minimal_fuse_server --content=FILE), and
//   (b) copies of the rendered DNG files on tmpfs, read the same way.
// Every pass reads each file once, sequentially in 128 KiB read() calls, on
// a fresh mount, so each read of a KRXFS frame file is its first and renders
// it (the read-ahead is off: bench_playback measures it). Then the
// resident memory of the KRXFS process with 20 frame files held open
// (opened and read whole, descriptors kept).
//
// The rendering alone is measured by bench_render_frames.
//
//   bench_mount_read [--frames=N (40)] [--rounds=N (5)] [--krxfs=PATH] [--server=PATH]
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "frame_file_passes.h"
#include "krx_writer/krx_writer.h"

namespace {

long resident_kib(pid_t pid) { return process_status_kib(pid, "VmRSS:"); }

struct coding_case {
    const char* label;
    const char* stem;
    uint16_t coding;
};

const coding_case codings[] = {
    {"packed 14-bit", "packed", 0},
    {"LZMA 14-bit", "lzma", KRX_CODING_LZMA},
    {"LJPEG 14-bit", "ljpeg", KRX_CODING_LJPEG},
};

std::vector<std::string> krxfs_argv(const bench_paths& p) {
    return {p.krxfs, "--krx_dir=" + p.src, "--port=0", "--read-ahead=0", "-f", p.mnt};
}

// One timed pass over a fresh KRXFS mount.
pass_result krxfs_pass(const bench_paths& p, const coding_case& c, unsigned frames, int readers) {
    mount_session s;
    s.point = p.mnt;
    pass_result r;
    if (!mount(s, krxfs_argv(p), p.log)) return r;
    r = read_files(frame_files(p.mnt + "/" + c.stem + ".KRX", c.stem, frames), readers);
    unmount(s);
    return r;
}

// Resident size of KRXFS idle after mounting and with 20 frames open.
bool held_resident(const bench_paths& p, const coding_case& c, long* idle, long* held) {
    mount_session s;
    s.point = p.mnt;
    if (!mount(s, krxfs_argv(p), p.log)) return false;
    *idle = resident_kib(s.pid);
    std::vector<int> fds;
    std::vector<char> buffer(read_size);
    bool ok = true;
    for (const std::string& f : frame_files(p.mnt + "/" + c.stem + ".KRX", c.stem, 20)) {
        int fd = open(f.c_str(), O_RDONLY);
        if (fd < 0) {
            ok = false;
            break;
        }
        fds.push_back(fd);
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
        }
        ok = ok && n == 0;
    }
    *held = resident_kib(s.pid);
    for (int fd : fds) close(fd);
    unmount(s);
    return ok && !interrupted;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned frames = std::max(20u, unsigned(std::stoul(option_value(argc, argv, "--frames=", "40"))));
    const int rounds = std::max(1, std::stoi(option_value(argc, argv, "--rounds=", "5")));

    catch_interruptions();

    bench_paths p;
    if (!make_bench_paths(argc, argv, "mount_read", &p)) return 1;

    int status = 1;
    std::string error;
    for (const coding_case& c : codings) {
        krx_recording_plan plan;
        plan.path = p.src + "/" + c.stem + ".KRX";
        plan.width = 1920;
        plan.height = 1080;
        plan.bits_per_pixel = 14;
        plan.video_coding = c.coding;
        plan.frame_count = frames;
        if (interrupted || !write_recording(plan, &error)) {
            if (!interrupted) std::fprintf(stderr, "mount_read: write_recording: %s\n", error.c_str());
            remove_bench_paths(p);
            return 1;
        }
    }

    const int reader_counts[] = {1, 4};
    // [coding][readers] and the baselines [readers], medians over the rounds
    double krx[3][2] = {}, minimal[2] = {}, tmpfs[2] = {};
    long idle[3] = {}, held[3] = {};
    uint64_t frame_bytes = 0;
    bool ok = true;

    // Index files are built by the first mount; the copies stand for what a
    // client that read the frames once would keep on tmpfs.
    if (!copy_frames(p, krxfs_argv(p), codings[0].stem, frames)) {
        if (!interrupted) std::fprintf(stderr, "mount_read: copying frames through the mount failed\n");
        ok = false;
    }
    for (size_t k = 1; k < 3 && ok; k++) {
        pass_result warm = krxfs_pass(p, codings[k], 1, 1);
        ok = warm.ok;
    }
    const std::vector<std::string> copies = frame_files(p.copies, codings[0].stem, frames);
    struct stat st {};
    if (ok && stat(copies[0].c_str(), &st) == 0) frame_bytes = uint64_t(st.st_size);

    for (int ri = 0; ri < 2 && ok; ri++) {
        const int readers = reader_counts[ri];
        std::vector<double> t_min, t_tmpfs, t_krx[3];
        for (int round = 0; round < rounds && ok; round++) {
            // Rounds over all sources, so that load from elsewhere on the
            // machine falls on each of them alike.
            pass_result r = minimal_pass(p, copies[0], frames, readers, false);
            ok = ok && r.ok && r.bytes == frame_bytes * frames;
            t_min.push_back(r.mb_per_s());
            r = read_files(copies, readers);
            ok = ok && r.ok && r.bytes == frame_bytes * frames;
            t_tmpfs.push_back(r.mb_per_s());
            for (size_t k = 0; k < 3 && ok; k++) {
                r = krxfs_pass(p, codings[k], frames, readers);
                ok = ok && r.ok && r.bytes == frame_bytes * frames;
                t_krx[k].push_back(r.mb_per_s());
            }
        }
        minimal[ri] = median(t_min);
        tmpfs[ri] = median(t_tmpfs);
        for (size_t k = 0; k < 3; k++) krx[k][ri] = median(t_krx[k]);
    }
    for (size_t k = 0; k < 3 && ok; k++) ok = held_resident(p, codings[k], &idle[k], &held[k]);

    if (!ok) {
        if (!interrupted) {
            std::fprintf(stderr, "mount_read: a mount or a read failed\n");
            print_log_tail(p.log);
        }
    } else {
        status = 0;
        std::printf("First reads of %u frame files of 1920x1080 (%.2f MB each), 128 KiB read() calls,\n", frames,
                    frame_bytes / 1e6);
        std::printf("fresh mount per pass, median of %d rounds; MB/s and ratios to the baselines\n\n", rounds);
        std::printf("%-22s %10s %8s %8s   %10s %8s %8s\n", "", "1 reader", "/min", "/tmpfs", "4 readers", "/min",
                    "/tmpfs");
        std::printf("%-22s %10.0f %8s %8.2f   %10.0f %8s %8.2f\n", "tmpfs copies", tmpfs[0], "", 1.0, tmpfs[1], "",
                    1.0);
        std::printf("%-22s %10.0f %8.2f %8.2f   %10.0f %8.2f %8.2f\n", "minimal FUSE server", minimal[0], 1.0,
                    minimal[0] / tmpfs[0], minimal[1], 1.0, minimal[1] / tmpfs[1]);
        for (size_t k = 0; k < 3; k++)
            std::printf("%-22s %10.0f %8.2f %8.3f   %10.0f %8.2f %8.3f\n",
                        (std::string("KRXFS ") + codings[k].label).c_str(), krx[k][0], krx[k][0] / minimal[0],
                        krx[k][0] / tmpfs[0], krx[k][1], krx[k][1] / minimal[1], krx[k][1] / tmpfs[1]);
        std::printf("\nKRXFS resident memory (VmRSS), 20 frame files open and read:\n");
        for (size_t k = 0; k < 3; k++)
            std::printf("  %-14s %7.1f MiB   (%.1f MiB idle after mounting)\n", codings[k].label, held[k] / 1024.0,
                        idle[k] / 1024.0);
    }
    remove_bench_paths(p);
    return interrupted ? 130 : status;
}
