// The interpolation of the missing exposure on one 1920 x 1080 dual-ISO
// frame of the writer's chart (bright rows 3 EV above the dark ones, read
// noise): the whole edge-directed interpolation (its demosaic shares tiles
// over up to 8 threads) on one core and on all cores, mean23 and the border
// fill on one core, beside a plain copy of the working frame into both
// planes in the same run.
//
//   bench_dual_iso_interpolation [rounds, default 5]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dualiso/detect/exposure_matching.h"
#include "dualiso/frame/working_frame.h"
#include "dualiso/interpolate/interpolation.h"
#include "dualiso/planes_context.h"
#include "krx_writer/scene_capture.h"

namespace {

constexpr int W = 1920, H = 1080;

struct matched_frame {
    std::vector<int32_t> frame;
    working_description desc;
    int line_is_bright[4] = {};
    int white_dark = 0, bright_clip = 0;
};

bool make_matched_frame(matched_frame& m) {
    krx_recording_plan plan;
    plan.width = W;
    plan.height = H;
    scene_capture shot;
    shot.dual_iso = true;
    shot.iso_gap_ev = 3;
    krx_pixel_source source = scene_content(plan, scene_chart(), shot);
    std::vector<uint16_t> px(size_t(W) * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) px[size_t(y) * W + x] = source(0, x, y);
    rawi_block rawi{};
    rawi.frame_width = W;
    rawi.frame_height = H;
    rawi.black_level = plan.black_level;
    rawi.white_level = plan.white_level;
    m.desc = make_working_description(rawi);
    if (!classify_iso_lines(px.data(), 1, m.desc, m.line_is_bright)) return false;
    m.desc.black_level *= WORKING_SCALE;
    int white_bright = 0;
    estimate_white_levels(px.data(), m.line_is_bright, m.desc, &m.white_dark, &white_bright);
    m.white_dark *= WORKING_SCALE;
    m.desc.white_level = m.white_dark;
    m.bright_clip = white_bright * WORKING_SCALE;
    m.frame.resize(px.size());
    make_working_frame(px.data(), m.frame.data(), m.desc);
    double gap = 0;
    return fit_iso_ratio(m.frame.data(), m.line_is_bright, m.desc, &m.bright_clip, &gap);
}

void pin_to(const cpu_set_t& cpus) { sched_setaffinity(0, sizeof cpus, &cpus); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);

    // The steps report to standard output; the table goes to the real one.
    fflush(stdout);
    FILE* table = fdopen(dup(1), "w");
    char report_path[] = "/tmp/krx_bench_interp_XXXXXX";
    int report_fd = mkstemp(report_path);
    if (!table || report_fd < 0 || dup2(report_fd, 1) < 0) return 1;

    matched_frame m;
    if (!make_matched_frame(m)) {
        fprintf(table, "the chart frame was not taken for dual ISO\n");
        return 1;
    }
    std::vector<int32_t> dark(m.frame.size()), bright(m.frame.size());
    const reconstruction rec = planes_context(m.frame, dark, bright, m.white_dark, m.bright_clip, m.line_is_bright, m.desc);
    auto edge = [&] { interpolate_edge_directed(rec); };
    // One run first, for its reports (and the table sets' first build).
    edge();
    fflush(stdout);
    std::string reports;
    FILE* in = fopen(report_path, "r");
    for (char line[256]; in && fgets(line, sizeof line, in);)
        if (!strncmp(line, "Semi", 4) || !strncmp(line, "Deep", 4)) reports += line;
    if (in) fclose(in);
    if (!freopen("/dev/null", "w", stdout)) return 1;
    close(report_fd);
    unlink(report_path);

    pin_to(one);
    const double copy = best_ms(rounds, [&] {
        memcpy(dark.data(), m.frame.data(), m.frame.size() * 4);
        memcpy(bright.data(), m.frame.data(), m.frame.size() * 4);
    });
    const double mean23 = best_ms(rounds, [&] { interpolate_mean23(rec); });
    const double borders = best_ms(rounds, [&] { fill_borders(rec); });
    const double edge_one = best_ms(rounds, edge);
    pin_to(all);
    const double edge_all = best_ms(rounds, edge);

    fprintf(table, "1920 x 1080 dual-ISO chart frame, best of %d\n%s", rounds, reports.c_str());
    fprintf(table, "%-44s %9s %9s\n", "step", "ms", "x copy");
    auto row = [&](const char* name, double ms) { fprintf(table, "%-44s %9.2f %9.1f\n", name, ms, ms / copy); };
    row("copy of the frame into both planes (baseline)", copy);
    row("interpolate_mean23, one core", mean23);
    row("fill_borders, one core", borders);
    row("interpolate_edge_directed, one core", edge_one);
    row("interpolate_edge_directed, all cores", edge_all);
    fclose(table);
    return 0;
}
