// Milliseconds of processor time for one 1920 x 1080 dual-ISO frame on one core: the preview,
// each step of the reconstruction and the whole reconstruction with either
// interpolation, beside a plain render of the same frame (process_frame
// with no corrections) in the same run; the cost of building one table set
// and one transition curve; the peak heap of one reconstruction against the
// buffers it is made of; frames per second with every core reconstructing;
// the same for a 3840 x 2160 frame with the peak heap of all threads.
// The frame is a ramp over eleven stops with flat patches, read noise and
// colour, bright rows 3 EV above the dark ones.
//
//   bench_dual_iso [rounds, default 10] [threads for the throughput, default all cores]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dualiso/detect/exposure_matching.h"
#include "dualiso/dual_iso.h"
#include "dualiso/frame/frame_buffers.h"
#include "dualiso/frame/working_frame.h"
#include "dualiso/interlaced_scene.h"
#include "dualiso/interpolate/interpolation.h"
#include "dualiso/merge/final_blend.h"
#include "dualiso/merge/resolution_merge.h"
#include "dualiso/tables/ev_tables20.h"
#include "krx_writer/krx_writer.h"
#include "render/frame_cache.h"
#include "render/frame_pipeline.h"
#include "settings/settings_table.h"

// Heap bytes in use and their peak, counted by the replaced operators new
// and delete below.
namespace {
std::atomic<long> heap_now{0}, heap_peak{0};

void* counted_alloc(size_t n) {
    void* block = malloc(n + 16);
    if (!block) return nullptr;
    *static_cast<size_t*>(block) = n;
    long now = heap_now += long(n), peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + 16;
}

void counted_free(void* p) {
    if (!p) return;
    char* block = static_cast<char*>(p) - 16;
    heap_now -= long(*reinterpret_cast<size_t*>(block));
    free(block);
}
}  // namespace

void* operator new(size_t n) {
    void* p = counted_alloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace {

constexpr int W = 1920, H = 1080;

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double render_ms(int rounds, int dual_iso) {
    store_setting("dual_iso", dual_iso);
    std::unique_ptr<image_buffer> buffer;
    return best_cpu_ms(
        rounds,
        [&] {
            buffer.reset(new image_buffer);
            buffer->path = "/diso.KRX/diso_000000.dng";
        },
        [&] {
            process_frame(*buffer);
            if (!buffer->data) {
                fprintf(stderr, "the frame was not rendered\n");
                exit(1);
            }
        });
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 10;
    if (rounds < 1) rounds = 1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity(0, sizeof one, &one);

    interlaced_params p;
    p.w = W;
    p.h = H;
    p.colour = true;
    p.noise = 3;
    const interlaced_frame frame = make_interlaced_frame(p, ramp_scene(W));

    char tmpl[] = "/tmp/krx_bench_diso_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) {
        perror("mkdtemp");
        return 1;
    }
    krxfs_config.krx_path = strdup(dir);
    krx_recording_plan plan;
    plan.path = std::string(dir) + "/diso.KRX";
    plan.width = W;
    plan.height = H;
    plan.frame_count = 1;
    plan.black_level = p.black;
    plan.white_level = p.white;
    plan.pixels = [&](uint32_t, uint32_t x, uint32_t y) { return frame.at(int(x), int(y)); };
    std::string error;
    if (!write_recording(plan, &error)) {
        fprintf(stderr, "write_recording: %s\n", error.c_str());
        return 1;
    }

    // Reports of the dual-ISO steps would drown the table.
    fflush(stdout);
    FILE* table = fdopen(dup(1), "w");
    if (!freopen("/dev/null", "w", stdout) || !table) return 1;

    const double plain = render_ms(rounds, 0);
    const double preview_render = render_ms(rounds, 1);
    interlaced_frame work = frame;
    const double preview = best_cpu_ms(
        rounds, [&] { work = frame; }, [&] { dual_iso_preview(work.headers, work.px.data(), work.bytes()); });

    // The reconstruction's steps, one at a time, on the states they see.
    working_description desc = make_working_description(frame.headers.rawi);
    const double interlaced = best_cpu_ms(rounds, [&] { looks_interlaced(frame.px.data(), desc); });
    const double rggb = best_cpu_ms(rounds, [&] { detect_rggb(frame.px.data(), desc); });
    int bright[4];
    const double lines = best_cpu_ms(rounds, [&] { classify_iso_lines(frame.px.data(), 1, desc, bright); });
    int white_dark = 0, white_bright = 0;
    const double whites = best_cpu_ms(
        rounds, [&] { estimate_white_levels(frame.px.data(), bright, desc, &white_dark, &white_bright); });
    desc.black_level *= WORKING_SCALE;
    desc.white_level = white_dark * WORKING_SCALE;
    std::vector<int32_t> working(frame.px.size()), matched;
    const double to20 = best_cpu_ms(rounds, [&] { make_working_frame(frame.px.data(), working.data(), desc); });
    int clip = 0;
    double gap = 0;
    const double fit = best_cpu_ms(
        rounds,
        [&] {
            matched = working;
            clip = white_bright * WORKING_SCALE;
        },
        [&] { fit_iso_ratio(matched.data(), bright, desc, &clip, &gap); });
    std::vector<uint16_t> back(frame.px.size());
    const double to16 = best_cpu_ms(rounds, [&] { convert_to_16bit(back.data(), matched.data(), desc); });
    std::vector<int32_t> raw2ev(RAW20_COUNT), ev2raw(EV20_COUNT);
    const double tables = best_cpu_ms(
        rounds,
        [&] { build_ev_tables(raw2ev.data(), ev2raw.data() - EV20_MIN, desc.black_level, desc.white_level); });
    int curve_black = 1;
    const double curve = best_cpu_ms(
        rounds, [&] { curve_black += 64; }, [&] { transition_curve(curve_black); });

    // The later steps on the exposure-matched frame.
    const size_t n = frame.px.size();
    std::vector<int32_t> dark(n), bright_plane(n), full(n), full_smooth(n), half(n), half_smooth(n), blended(n);
    std::vector<uint16_t> mask(n), alias(n);
    const int black = desc.black_level, wd = desc.white_level;
    const double dark_range = std::log2(float(wd - black)) - 9;
    reconstruction merge{desc, {bright[0], bright[1], bright[2], bright[3]},
                         black, wd, clip, 512, gap, dark_range, 0,
                         blended.data(), dark.data(), bright_plane.data(), full.data(), full_smooth.data(),
                         half.data(), half_smooth.data(), alias.data(), mask.data()};
    // The interpolations read the exposure-matched frame.
    reconstruction interpolation = merge;
    interpolation.frame = matched.data();
    const double mean23 = best_cpu_ms(rounds, [&] { interpolate_mean23(interpolation); });
    const double edge = best_cpu_ms(rounds, [&] { interpolate_edge_directed(interpolation); });
    const double borders = best_cpu_ms(rounds, [&] { fill_borders(interpolation); });
    const double fullres = best_cpu_ms(rounds, [&] { rebuild_full_resolution(merge); });
    auto half_step = [&](int chroma, bool with_alias) {
        reconstruction step = merge;
        step.chroma_smooth = chroma;
        if (!chroma) step.full_smooth = full.data(), step.half_smooth = half.data();
        if (!with_alias) step.alias = nullptr;
        return best_cpu_ms(
            rounds, [&] { std::fill(alias.begin(), alias.end(), 0); }, [&] { blend_half_resolution(step); });
    };
    const double half_plain = half_step(0, false), half_alias = half_step(0, true), half_cs = half_step(2, true);
    const double final_blend = best_cpu_ms(rounds, [&] { blend_final(merge); });

    auto whole = [&](int method, int chroma) {
        return best_cpu_ms(
            rounds, [&] { work = frame; },
            [&] { dual_iso_reconstruct(work.headers, work.px.data(), method, 1, 1, chroma); });
    };
    const double whole_mean23 = whole(1, 0), whole_edge = whole(0, 0), whole_cs = whole(1, 2);
    const double reconstruct_render = render_ms(rounds, 2);

    // Peak heap of one reconstruction, against the images of the
    // reconstruction itself: working frame, two planes, full- and
    // half-resolution images (4 bytes a pixel each), mask and alias map
    // (2 bytes each).
    // Idle frame buffers kept from earlier frames would hide the peak.
    auto peak_mib = [&](int method, int chroma) {
        work = frame;
        release_idle_frame_buffers();
        const long base = heap_now.load();
        heap_peak = base;
        dual_iso_reconstruct(work.headers, work.px.data(), method, 1, 1, chroma);
        return (heap_peak.load() - base) / 1048576.0;
    };
    const double images_mib = n * (5 * 4 + 2 * 2) / 1048576.0, images_cs_mib = images_mib + n * 8 / 1048576.0;
    // With what the steps name besides: the mix table of the half-resolution
    // step (alive at the peak of mean23), the edge-directed interpolation's
    // four float images of (w + 16) x h, its gray image and direction map and
    // the demosaic's working allocation.
    const double mix_mib = 8.0;
    const double edge_mib = (4.0 * (W + 16) * H * 4 + 4.0 * n + n + 2267135) / 1048576.0;
    const double peak_mean23 = peak_mib(1, 0), peak_edge = peak_mib(0, 0), peak_cs = peak_mib(1, 2);

    // Throughput with every core reconstructing its own frames.
    const int threads = argc > 2 ? std::max(1, atoi(argv[2])) : int(std::max(1u, std::thread::hardware_concurrency()));
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int c = 0; c < CPU_SETSIZE; c++) CPU_SET(c, &all);
    sched_setaffinity(0, sizeof all, &all);
    // Frames per second with `threads` threads each reconstructing its own
    // frames; the peak heap of the run (MiB above what was in use before,
    // idle frame buffers let go first) in *peak.
    auto throughput = [&](const interlaced_frame& source, int method, int per_thread, double* peak) {
        release_idle_frame_buffers();
        const long base = heap_now.load();
        heap_peak = base;
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++)
            pool.emplace_back([&] {
                interlaced_frame mine = source;
                for (int k = 0; k < per_thread; k++) {
                    mine = source;
                    dual_iso_reconstruct(mine.headers, mine.px.data(), method, 1, 1, 0);
                }
            });
        for (std::thread& t : pool) t.join();
        const double fps = threads * per_thread / (ms_since(t0) / 1000);
        if (peak) *peak = (heap_peak.load() - base) / 1048576.0;
        return fps;
    };
    const double fps_mean23 = throughput(frame, 1, 4, nullptr), fps_edge = throughput(frame, 0, 4, nullptr);

    // 3840 x 2160 edge-directed: one core, then every thread at once.
    interlaced_params p4 = p;
    p4.w = 2 * W;
    p4.h = 2 * H;
    const interlaced_frame frame4k = make_interlaced_frame(p4, ramp_scene(p4.w));
    sched_setaffinity(0, sizeof one, &one);
    interlaced_frame work4k = frame4k;
    const double whole_4k = best_cpu_ms(
        std::max(1, rounds / 3), [&] { work4k = frame4k; },
        [&] { dual_iso_reconstruct(work4k.headers, work4k.px.data(), 0, 1, 1, 0); });
    sched_setaffinity(0, sizeof all, &all);
    double peak_4k = 0;
    const double fps_4k = throughput(frame4k, 0, 2, &peak_4k);
    const double frame4k_mib = frame4k.bytes() / 1048576.0;

    fprintf(table, "1920 x 1080 dual-ISO frame, one core, best of %d, processor time of the process\n", rounds);
    fprintf(table, "%-44s %9s %9s\n", "step", "ms", "x plain");
    auto row = [&](const char* name, double ms) { fprintf(table, "%-44s %9.2f %9.2f\n", name, ms, ms / plain); };
    row("plain render (process_frame)", plain);
    row("render with the preview", preview_render);
    row("dual_iso_preview alone", preview);
    row("looks_interlaced", interlaced);
    row("detect_rggb", rggb);
    row("classify_iso_lines", lines);
    row("estimate_white_levels", whites);
    row("20-bit working frame", to20);
    row("fit_iso_ratio (with the rescaling)", fit);
    row("interpolate_mean23", mean23);
    row("interpolate_edge_directed", edge);
    row("fill_borders", borders);
    row("rebuild_full_resolution", fullres);
    row("blend_half_resolution", half_plain);
    row("blend_half_resolution with the alias map", half_alias);
    row("  the same with chroma smoothing 2x2", half_cs);
    row("blend_final", final_blend);
    row("convert_to_16bit", to16);
    row("dual_iso_reconstruct, mean23", whole_mean23);
    row("dual_iso_reconstruct, edge-directed", whole_edge);
    row("dual_iso_reconstruct, mean23 and cs2x2", whole_cs);
    row("render with the reconstruction (defaults)", reconstruct_render);
    row("one table-set build (first use)", tables);
    row("one transition-curve build", curve);
    fprintf(table, "\npeak heap of one reconstruction, MiB; x the images it is made of (%.1f MiB, %.1f with "
                   "smoothing); x those and the buffers the steps name\n",
            images_mib, images_cs_mib);
    fprintf(table, "  mean23            %6.1f  %.2f x  %.2f x\n", peak_mean23, peak_mean23 / images_mib,
            peak_mean23 / (images_mib + mix_mib));
    fprintf(table, "  edge-directed     %6.1f  %.2f x  %.2f x\n", peak_edge, peak_edge / images_mib,
            peak_edge / (images_mib + edge_mib));
    fprintf(table, "  mean23 and cs2x2  %6.1f  %.2f x  %.2f x\n", peak_cs, peak_cs / images_cs_mib,
            peak_cs / (images_cs_mib + mix_mib));
    fprintf(table, "frames/s with %d threads: mean23 %.1f, edge-directed %.1f (%.2f and %.2f x %d x the one-core rate)\n",
            threads, fps_mean23, fps_edge, fps_mean23 * whole_mean23 / 1000 / threads, fps_edge * whole_edge / 1000 / threads,
            threads);
    fprintf(table,
            "3840 x 2160 edge-directed: %.0f ms of one core; %.1f frames/s with %d threads (%.2f x %d x the one-core "
            "rate); peak heap with %d at once %.0f MiB (%.0f MiB per frame under way, %.1f MiB each source frame)\n",
            whole_4k, fps_4k, threads, fps_4k * whole_4k / 1000 / threads, threads, threads, peak_4k,
            peak_4k / threads, frame4k_mib);
    fclose(table);

    std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
    return 0;
}
