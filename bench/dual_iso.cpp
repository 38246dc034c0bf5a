// Milliseconds for one 1920 x 1080 dual-ISO frame on one core: the preview,
// and each step of the reconstruction, beside a plain render of the same
// frame (process_frame with no corrections) in the same run, and the cost of
// building one table set and one transition curve. The frame is a
// ramp over eleven stops with flat patches, read noise and colour, bright
// rows 3 EV above the dark ones.
//
//   bench_dual_iso [rounds, default 10]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dualiso/dual_iso.h"
#include "dualiso/ev_tables20.h"
#include "dualiso/exposure_matching.h"
#include "dualiso/interlaced_scene.h"
#include "dualiso/working_frame.h"
#include "krx_writer/krx_writer.h"
#include "render/frame_pipeline.h"
#include "render/image_buffer.h"
#include "settings/settings_table.h"

namespace {

constexpr int W = 1920, H = 1080;

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Best of `rounds` runs; `prepare` (not timed) resets the input.
double best_ms(int rounds, const std::function<void()>& prepare, const std::function<void()>& run) {
    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        prepare();
        auto t0 = std::chrono::steady_clock::now();
        run();
        best = std::min(best, ms_since(t0));
    }
    return best;
}

double render_ms(int rounds, int dual_iso) {
    store_setting("dual_iso", dual_iso);
    std::unique_ptr<image_buffer> buffer;
    return best_ms(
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
    const double preview = best_ms(
        rounds, [&] { work = frame; }, [&] { dual_iso_preview(work.headers, work.px.data(), work.bytes()); });

    // The reconstruction's steps, one at a time, on the states they see.
    working_description desc = make_working_description(frame.headers.rawi);
    const double interlaced = best_ms(rounds, [] {}, [&] { looks_interlaced(frame.px.data(), desc); });
    const double rggb = best_ms(rounds, [] {}, [&] { detect_rggb(frame.px.data(), desc); });
    int bright[4];
    const double lines = best_ms(rounds, [] {}, [&] { classify_iso_lines(frame.px.data(), 1, desc, bright); });
    int white_dark = 0, white_bright = 0;
    const double whites = best_ms(
        rounds, [] {}, [&] { estimate_white_levels(frame.px.data(), bright, desc, &white_dark, &white_bright); });
    desc.black_level *= WORKING_SCALE;
    desc.white_level = white_dark * WORKING_SCALE;
    std::vector<int32_t> working(frame.px.size()), matched;
    const double to20 = best_ms(rounds, [] {}, [&] { make_working_frame(frame.px.data(), working.data(), desc); });
    int clip = 0;
    double gap = 0;
    const double fit = best_ms(
        rounds,
        [&] {
            matched = working;
            clip = white_bright * WORKING_SCALE;
        },
        [&] { fit_iso_ratio(matched.data(), bright, desc, &clip, &gap); });
    std::vector<uint16_t> back(frame.px.size());
    const double to16 = best_ms(rounds, [] {}, [&] { convert_to_16bit(back.data(), matched.data(), desc); });
    std::vector<int32_t> raw2ev(RAW20_COUNT), ev2raw(EV20_COUNT);
    const double tables = best_ms(
        rounds, [] {},
        [&] { build_ev_tables(raw2ev.data(), ev2raw.data() - EV20_MIN, desc.black_level, desc.white_level); });
    int curve_black = 1;
    const double curve = best_ms(
        rounds, [&] { curve_black += 64; }, [&] { transition_curve(curve_black); });
    const double whole = best_ms(
        rounds, [&] { work = frame; },
        [&] { dual_iso_reconstruct(work.headers, work.px.data(), 1, 1, 1, 2); });
    const double reconstruct_render = render_ms(rounds, 2);

    fprintf(table, "1920 x 1080 dual-ISO frame, one core, best of %d\n", rounds);
    fprintf(table, "%-34s %9s %9s\n", "step", "ms", "x plain");
    auto row = [&](const char* name, double ms) { fprintf(table, "%-34s %9.2f %9.2f\n", name, ms, ms / plain); };
    row("plain render (process_frame)", plain);
    row("render with the preview", preview_render);
    row("dual_iso_preview alone", preview);
    row("looks_interlaced", interlaced);
    row("detect_rggb", rggb);
    row("classify_iso_lines", lines);
    row("estimate_white_levels", whites);
    row("20-bit working frame", to20);
    row("fit_iso_ratio (with the rescaling)", fit);
    row("convert_to_16bit", to16);
    row("dual_iso_reconstruct, all steps", whole);
    row("render with the reconstruction", reconstruct_render);
    row("one table-set build (first use)", tables);
    row("one transition-curve build", curve);
    fclose(table);

    std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
    return 0;
}
