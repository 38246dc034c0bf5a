// Playback through a KRXFS mount: one reader reads the frame files of a
// recording in order (each whole, in 128 KiB read() calls), twice on the
// same mount, with the read-ahead off and at the cores (at most 8), beside
//   - the minimal FUSE server serving files of the same size from memory
//     (a first pass, and a second one from the kernel's cache),
//   - copies of the same DNG files on tmpfs,
//   - the single-thread rate of process_frame on the same recording,
// all in the same run. Recordings show the writer's chart with read noise
// (14 bit): 1920x1080 packed, lossless JPEG and LZMA, 3840x2160 packed and
// lossless JPEG, and 1920x1080 packed with --fix-pattern-noise. Then the
// peak resident size of KRXFS at that depth, as frames.
//
//   bench_playback [--frames=N (96)] [--frames-4k=N (48)] [--rounds=N (3)]
//                  [--only=STEM] [--krxfs=PATH] [--server=PATH]
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corrections/raw_tables.h"
#include "frame_file_passes.h"
#include "krx_writer/krx_writer.h"
#include "krx_writer/scene_capture.h"
#include "render/frame_cache.h"
#include "render/frame_pipeline.h"
#include "settings/krxfs_config.h"
#include "settings/settings_table.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct recording_case {
    const char* label;
    const char* stem;
    uint16_t width, height, coding;
    bool pattern_noise;  // mounted with --fix-pattern-noise
    bool four_k;         // --frames-4k frames instead of --frames
};

const recording_case cases[] = {
    {"1080p packed", "hd_packed", 1920, 1080, 0, false, false},
    {"1080p LJPEG", "hd_ljpeg", 1920, 1080, KRX_CODING_LJPEG, false, false},
    {"1080p LZMA", "hd_lzma", 1920, 1080, KRX_CODING_LZMA, false, false},
    {"2160p packed", "uhd_packed", 3840, 2160, 0, false, true},
    {"2160p LJPEG", "uhd_ljpeg", 3840, 2160, KRX_CODING_LJPEG, false, true},
    {"1080p packed, pattern noise", "hd_packed", 1920, 1080, 0, true, false},
};
constexpr size_t case_count = sizeof cases / sizeof cases[0];
constexpr size_t written_count = 5;  // the last case reads the first recording

std::vector<std::string> krxfs_argv(const bench_paths& p, const recording_case& c, int read_ahead) {
    std::vector<std::string> argv = {p.krxfs, "--krx_dir=" + p.src, "--port=0"};
    if (read_ahead >= 0) argv.push_back("--read-ahead=" + std::to_string(read_ahead));
    if (c.pattern_noise) argv.push_back("--fix-pattern-noise");
    argv.insert(argv.end(), {"-f", p.mnt});
    return argv;
}

struct mount_result {
    pass_result first, second;
    long peak_kib = 0;
};

// A fresh mount, two passes in order, the peak resident size after them.
mount_result krxfs_passes(const bench_paths& p, const recording_case& c, unsigned frames, int read_ahead) {
    mount_session s;
    s.point = p.mnt;
    mount_result r;
    if (!mount(s, krxfs_argv(p, c, read_ahead), p.log)) return r;
    const std::vector<std::string> files = frame_files(p.mnt + "/" + c.stem + ".KRX", c.stem, frames);
    r.first = read_files(files);
    if (r.first.ok) r.second = read_files(files);
    r.peak_kib = process_status_kib(s.pid, "VmHWM:");
    unmount(s);
    return r;
}

krx_recording_plan plan_of(const bench_paths& p, const recording_case& c, unsigned frames) {
    krx_recording_plan plan;
    plan.path = p.src + "/" + c.stem + ".KRX";
    plan.width = c.width;
    plan.height = c.height;
    plan.bits_per_pixel = 14;
    plan.video_coding = c.coding;
    plan.frame_count = frames;
    plan.iso = 800;
    plan.pixels = scene_content(plan, scene_chart(), scene_capture{});
    return plan;
}

// One child per recording: the chart is slow to expose, the machine has cores.
bool write_recordings(const bench_paths& p, unsigned frames, unsigned frames_4k) {
    std::vector<pid_t> children;
    for (size_t k = 0; k < written_count; k++) {
        pid_t child = fork();
        if (child == 0) {
            std::string error;
            const recording_case& c = cases[k];
            if (!write_recording(plan_of(p, c, c.four_k ? frames_4k : frames), &error)) {
                std::fprintf(stderr, "playback: write_recording: %s\n", error.c_str());
                _exit(1);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    bool ok = true;
    for (pid_t child : children) {
        int status = 1;
        ok = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

std::string frame_path(const recording_case& c, unsigned n) {
    char name[96];
    std::snprintf(name, sizeof name, "/%s.KRX/%s_%06u.dng", c.stem, c.stem, n);
    return name;
}

// process_frame alone on this thread, each frame once, frames/s.
double single_thread_rate(const recording_case& c, unsigned frames) {
    store_setting("fix_pattern_noise", c.pattern_noise ? 1 : 0);
    image_buffer warm;
    warm.path = frame_path(c, 0);
    process_frame(warm);
    const unsigned n = std::min(frames, 12u);
    auto start = clock_type::now();
    for (unsigned i = 1; i <= n && !interrupted; i++) {
        image_buffer b;
        b.path = frame_path(c, i % frames);
        process_frame(b);
    }
    store_setting("fix_pattern_noise", 0);
    return n / seconds_since(start);
}

unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

double median_of(const std::vector<mount_result>& v, double (*field)(const mount_result&)) {
    std::vector<double> values;
    for (const mount_result& r : v) values.push_back(field(r));
    return median(values);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned frames = std::max(12u, unsigned(std::stoul(option_value(argc, argv, "--frames=", "96"))));
    const unsigned frames_4k = std::max(8u, unsigned(std::stoul(option_value(argc, argv, "--frames-4k=", "48"))));
    const int rounds = std::max(1, std::stoi(option_value(argc, argv, "--rounds=", "3")));
    const std::string only = option_value(argc, argv, "--only=", "");  // a recording's stem: its cases alone
    catch_interruptions();

    bench_paths p;
    if (!make_bench_paths(argc, argv, "playback", &p)) return 1;

    bool ok = write_recordings(p, frames, frames_4k) && !interrupted;
    if (!ok && !interrupted) std::fprintf(stderr, "playback: writing the recordings failed\n");

    // Single-thread render rates, in this process.
    double single[case_count] = {};
    if (ok) {
        krxfs_config.krx_path = strdup(p.src.c_str());
        get_raw2ev_double(0);
        get_raw2ev(0);
        get_ev2raw();
        for (size_t k = 0; k < case_count && !interrupted; k++)
            single[k] = single_thread_rate(cases[k], cases[k].four_k ? frames_4k : frames);
        release_image_buffers();
    }

    ok = ok && copy_frames(p, krxfs_argv(p, cases[0], 0), cases[0].stem, frames);
    const std::vector<std::string> copies = frame_files(p.copies, cases[0].stem, frames);
    const unsigned cores = usable_cores(), depth = std::min(cores, 8u);

    std::vector<double> minimal, minimal_kept, tmpfs;
    std::vector<mount_result> runs[case_count][2];  // [case][read-ahead off, at the cores]
    for (int round = 0; round < rounds && ok; round++) {
        // Rounds over all sources, so that load from elsewhere on the
        // machine falls on each of them alike.
        pass_result r = minimal_pass(p, copies[0], frames, 1, false);
        ok = r.ok;
        minimal.push_back(r.mb_per_s());
        r = minimal_pass(p, copies[0], frames, 1, true);
        ok = ok && r.ok;
        minimal_kept.push_back(r.mb_per_s());
        r = read_files(copies);
        ok = ok && r.ok;
        tmpfs.push_back(r.mb_per_s());
        for (size_t k = 0; k < case_count && ok; k++)
            for (int ra = 0; ra < 2 && ok; ra++) {
                if (!only.empty() && only != cases[k].stem) continue;
                mount_result m = krxfs_passes(p, cases[k], cases[k].four_k ? frames_4k : frames, ra ? int(depth) : 0);
                ok = m.first.ok && m.second.ok;
                runs[k][ra].push_back(m);
            }
    }

    int status = 1;
    if (!ok) {
        if (!interrupted) {
            std::fprintf(stderr, "playback: a mount or a read failed\n");
            print_log_tail(p.log);
        }
    } else {
        status = 0;
        const double min_mb = median(minimal), kept_mb = median(minimal_kept), tmpfs_mb = median(tmpfs);
        std::printf("One reader, frames in order, 128 KiB read() calls; %u frames (%u at 2160p), median of %d rounds.\n",
                    frames, frames_4k, rounds);
        std::printf("%u usable cores, read-ahead depth %u.\n\n", cores, depth);
        std::printf("baselines (1080p DNG files): minimal FUSE server %.0f MB/s, its second pass from the kernel's\n"
                    "cache (-o kernel_cache) %.0f MB/s (%.2f x tmpfs), tmpfs copies %.0f MB/s\n\n",
                    min_mb, kept_mb, kept_mb / tmpfs_mb, tmpfs_mb);
        std::printf("%-28s %10s %9s %9s %9s %9s %9s %9s %9s %9s\n", "", "1 thread", "ra", "pass 1", "pass 1", "aim",
                    "pass 2", "pass 2", "pass 2", "peak");
        std::printf("%-28s %10s %9s %9s %9s %9s %9s %9s %9s %9s\n", "", "fps", "", "fps", "MB/s", "ratio", "MB/s",
                    "/tmpfs", "/min kept", "frames");
        for (size_t k = 0; k < case_count; k++) {
            const recording_case& c = cases[k];
            const double frame_bytes = 65536.0 + 2.0 * c.width * c.height;
            for (int ra = 0; ra < 2 && !runs[k][0].empty(); ra++) {
                const std::vector<mount_result>& v = runs[k][ra];
                const double fps1 = median_of(v, [](const mount_result& m) { return m.first.fps(); });
                const double mb1 = median_of(v, [](const mount_result& m) { return m.first.mb_per_s(); });
                const double mb2 = median_of(v, [](const mount_result& m) { return m.second.mb_per_s(); });
                const double peak = median_of(v, [](const mount_result& m) { return double(m.peak_kib); });
                // Packed 1080p against the minimal server; decoded codings
                // against the single-thread rate on the cores in use.
                double aim = 0;
                if (k == 0)
                    aim = mb1 / min_mb;
                else if (c.coding && !c.four_k)
                    aim = fps1 / ((ra ? depth : 1) * single[k]);
                char aim_text[16] = "";
                if (aim > 0) std::snprintf(aim_text, sizeof aim_text, "%.2f", aim);
                char tmpfs_text[16] = "", kept_text[16] = "";
                if (!c.four_k) {
                    std::snprintf(tmpfs_text, sizeof tmpfs_text, "%.2f", mb2 / tmpfs_mb);
                    std::snprintf(kept_text, sizeof kept_text, "%.2f", mb2 / kept_mb);
                }
                std::printf("%-28s %10.1f %9s %9.1f %9.0f %9s %9.0f %9s %9s %9.1f\n", ra ? "" : c.label, single[k],
                            ra ? "cores" : "off", fps1, mb1, aim_text, mb2, tmpfs_text, kept_text,
                            peak * 1024.0 / frame_bytes);
            }
        }
        std::printf("\naim ratio: 1080p packed pass 1 / minimal server (aim 0.9); LJPEG and LZMA pass 1 fps /\n"
                    "(threads x single-thread fps) (aim 0.8); pass 2 / tmpfs (aim 0.9) and / the minimal server's\n"
                    "second pass from the kernel's cache. Peak: VmHWM of krxfs after both passes, in frame files\n"
                    "of the recording's size.\n");
    }
    remove_bench_paths(p);
    return interrupted ? 130 : status;
}
