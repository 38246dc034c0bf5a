// Interpolation of the missing exposure: row directions, the squeezed
// mosaic's rows, mean23 at the clip level, the direction search, both
// methods on the writer's dual-ISO chart, and frames of any size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dualiso/detect/exposure_matching.h"
#include "dualiso/dual_iso.h"
#include "dualiso/frame/working_frame.h"
#include "dualiso/interlaced_scene.h"
#include "dualiso/interpolate/edge_directions.h"
#include "dualiso/interpolate/interpolation.h"
#include "dualiso/interpolate/interpolation_rows.h"
#include "dualiso/interpolate/squeezed_mosaic.h"
#include "dualiso/planes_context.h"
#include "dualiso/tables/ev_tables20.h"
#include "krx_writer/scene_capture.h"

namespace {

constexpr int BLACK20 = 2048 * 64;

const int PATTERNS[4][4] = {{0, 0, 1, 1}, {1, 0, 0, 1}, {1, 1, 0, 0}, {0, 1, 1, 0}};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(InterpolationRows, DirectionPointsAtTheOtherExposure) {
    const int bbdd[4] = {1, 1, 0, 0};
    const int expected[4] = {-1, 1, -1, 1};
    for (int y = 0; y < 4; y++) EXPECT_EQ(row_direction(bbdd, y), expected[y]) << "row " << y;
    for (const auto& bright : PATTERNS)
        for (int y = 4; y < 12; y++) {
            const int dir = row_direction(bright, y);
            for (int other : {y + dir, y - 2 * dir, y + 2 * dir, y - 3 * dir, y - 2, y + 2})
                EXPECT_NE(bright[y % 4], bright[other % 4]) << "row " << y << " against row " << other;
        }
}

TEST(SqueezedMosaic, RowsOfA1080LineFrame) {
    const int bright[4] = {0, 0, 1, 1};
    const int h = 1080;
    std::vector<int> rowmap(h);
    std::vector<uint8_t> packed(h);
    squeeze_row_map(bright, h, rowmap.data(), packed.data());
    std::vector<int> source(h, -1);
    int dark_next = 0, bright_next = 542;
    for (int y = 0; y < h; y++) {
        if (y >= 1078) {
            // The last two bright rows do not fit.
            EXPECT_FALSE(packed[y]) << y;
            EXPECT_EQ(rowmap[y], 0) << y;
            continue;
        }
        ASSERT_TRUE(packed[y]) << y;
        EXPECT_EQ(rowmap[y], bright[y % 4] ? bright_next++ : dark_next++) << y;
        source[rowmap[y]] = y;
    }
    EXPECT_EQ(dark_next, 540);
    EXPECT_EQ(bright_next, 1080);
    EXPECT_EQ(source[540], -1);
    EXPECT_EQ(source[541], -1);
}

TEST(SqueezedMosaic, PackedRowsKeepTheirParityAndStayInside) {
    for (const auto& bright : PATTERNS)
        for (int h : {1, 2, 3, 5, 7, 31, 1080, 1081, 1082, 1083}) {
            std::vector<int> rowmap(h);
            std::vector<uint8_t> packed(h);
            squeeze_row_map(bright, h, rowmap.data(), packed.data());
            for (int y = 0; y < h; y++) {
                ASSERT_GE(rowmap[y], 0);
                ASSERT_LT(rowmap[y], h);
                if (packed[y]) {
                    EXPECT_EQ(rowmap[y] % 2, y % 2) << "height " << h << " row " << y;
                }
            }
        }
}

// EV tables of the test's own, built like the steps' sets.
struct tables {
    std::vector<int32_t> raw2ev = std::vector<int32_t>(RAW20_COUNT);
    std::vector<int32_t> ev2raw_store = std::vector<int32_t>(EV20_COUNT);
    int32_t* ev2raw = ev2raw_store.data() - EV20_MIN;
    tables(int black, int white) { build_ev_tables(raw2ev.data(), ev2raw, black, white); }
    int ev(int v) const { return raw2ev[v]; }
    int raw(int e) const { return ev2raw[e]; }
};

struct planes {
    int w, h;
    std::vector<int32_t> frame, dark, bright;
    planes(int w_, int h_, int32_t fill) : w(w_), h(h_), frame(size_t(w_) * h_, fill), dark(frame.size()), bright(frame.size()) {}
    int32_t& at(int y, int x) { return frame[size_t(y) * w + x]; }
    int32_t other(const int bright_rows[4], int y, int x) const {
        return (bright_rows[y % 4] ? dark : bright)[size_t(y) * w + x];
    }
};

// mean23 at one red and one green site of a bright row and of a dark row,
// with some of the other exposure's neighbours at or above the clip level.
TEST(Mean23, ClippedNeighboursGiveAtLeastTheClipLevel) {
    const int bright_rows[4] = {0, 0, 1, 1};
    const int white_dark = 15000 * 64, bright_clip = 9000 * 64;
    const tables t(BLACK20, white_dark);
    const int low = BLACK20 + 300 * 64, lower = BLACK20 + 100 * 64;
    struct site {
        const char* what;
        int y, x;
        int clip;
        std::vector<std::pair<int, int>> neighbours;  // (row, column) offsets
    };
    // Row 6 is bright (dir -1: row 5 and row 8 are dark), row 8 dark (dir -1).
    const site sites[] = {
        {"red, bright row", 6, 8, white_dark, {{-2, 0}, {2, 0}}},
        {"green, bright row", 6, 9, white_dark, {{2, 0}, {-1, -1}, {-1, 1}}},
        {"red, dark row", 8, 8, bright_clip, {{-2, 0}, {2, 0}}},
        {"green, dark row", 8, 9, bright_clip, {{2, 0}, {-1, -1}, {-1, 1}}},
    };
    for (const site& s : sites)
        for (int clipped = 0; clipped <= int(s.neighbours.size()); clipped++) {
            planes p(24, 16, low);
            for (int k = 0; k < int(s.neighbours.size()); k++)
                p.at(s.y + s.neighbours[k].first, s.x + s.neighbours[k].second) =
                    k < clipped ? s.clip + 64 * 500 * k : (k % 2 ? lower : low);
            testing::internal::CaptureStdout();
            interpolate_mean23(planes_context(p.frame, p.dark, p.bright, white_dark, bright_clip, bright_rows,
                                              working_description{p.w, p.h, BLACK20, white_dark, 0, 0, p.h, p.w}));
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "Interpolation   : mean23\n");
            const int ec = t.ev(s.clip);
            std::vector<int> evs;
            for (auto [dy, dx] : s.neighbours) evs.push_back(t.ev(p.at(s.y + dy, s.x + dx)));
            int want;
            if (evs.size() == 2) {
                want = clipped ? t.raw(ec) : t.raw((evs[0] + evs[1]) / 2);
            } else {
                int mean = (evs[0] + evs[1] + evs[2]) / 3;
                want = t.raw(clipped && mean < ec ? ec : mean);
            }
            EXPECT_EQ(p.other(bright_rows, s.y, s.x), want) << s.what << ", " << clipped << " clipped";
        }
}

// The direction of the lowest score, summed pixel by pixel as written:
// over columns x - 5 ... x + 5 the differences between the direction's
// points, plus 4096 per step away from vertical; ties to the lower one.
int reference_direction(const std::vector<int32_t>& gray, int w, int y, int x, int dir) {
    int best = 0;
    long long best_score = 0;
    for (int d = 0; d < DIRECTION_COUNT; d++) {
        long long score = std::abs(d - VERTICAL_DIRECTION) * 4096;
        for (int j = -5; j <= 5; j++) {
            int32_t g[4];
            for (int k = 0; k < 4; k++) {
                const direction_point p = edge_directions[d][k];
                g[k] = gray[size_t((y + p.dy * dir) * w + x + j + p.dx)];
            }
            score += std::abs(g[2] - g[3]) + std::abs(g[0] - g[1]) + std::abs(g[1] - g[2]);
        }
        if (d == 0 || score < best_score) best = d, best_score = score;
    }
    return best;
}

// The direction search on a luminance that is constant along 45-degree
// lines, with a step across them.
TEST(EdgeDirections, VerticalUnlessClippedOrInDeepShadow) {
    const int bright_rows[4] = {0, 0, 1, 1};
    const int w = 48, h = 36, bright_clip = 9000 * 64;
    std::vector<int32_t> gray(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) gray[size_t(y) * w + x] = x - y < 8 ? 100000 : 300000;
    std::shared_ptr<const transition_curve_table> curve = transition_curve(BLACK20);
    ASSERT_TRUE(curve);
    struct frame_case {
        const char* what;
        int dark_value, bright_value;
        bool searched;
    };
    const frame_case cases[] = {
        {"lit and unclipped", BLACK20 + 1000 * 64, bright_clip - 1, false},
        {"deep shadow and clipped", BLACK20 + 10 * 64, bright_clip, true},
    };
    for (const frame_case& c : cases) {
        std::vector<int32_t> frame(gray.size());
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) frame[size_t(y) * w + x] = bright_rows[y % 4] ? c.bright_value : c.dark_value;
        std::vector<uint8_t> dirs(gray.size(), VERTICAL_DIRECTION);
        direction_counts counts;
        search_directions(frame.data(), gray.data(), curve.get(), bright_clip, bright_rows, w, h, dirs.data(), &counts);
        const long long per_group = (h - 10) / 2 * (w - 10);
        EXPECT_EQ(counts.semi_overexposed + counts.unclipped, per_group) << c.what;
        EXPECT_EQ(counts.deep_shadow + counts.lit, per_group) << c.what;
        EXPECT_EQ(counts.semi_overexposed + counts.deep_shadow, c.searched ? 2 * per_group : 0) << c.what;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const int got = dirs[size_t(y) * w + x];
                const bool inside = y >= 5 && y < h - 5 && x >= 5 && x < w - 5;
                if (!c.searched || !inside) {
                    ASSERT_EQ(got, VERTICAL_DIRECTION) << c.what << " at " << x << "," << y;
                    continue;
                }
                const int dir = row_direction(bright_rows, y);
                ASSERT_EQ(got, reference_direction(gray, w, y, x, dir)) << x << "," << y;
                // On the step the points of direction 8 run along it where
                // the row's direction is +1; with -1 the table's dy turns
                // over and direction 2 does. Far from it nothing beats vertical.
                if (x - y == 7 || x - y == 8) {
                    EXPECT_EQ(got, dir > 0 ? 8 : 2) << x << "," << y;
                }
                if (x - y >= 17 || x - y <= -2) {
                    EXPECT_EQ(got, VERTICAL_DIRECTION) << x << "," << y;
                }
            }
    }
}

// The writer's chart shot as a dual-ISO frame, through the measurements
// that come before the interpolation.
struct chart_frame {
    int w, h;
    scene_capture shot;
    krx_recording_plan plan;
    std::vector<float> truth;
    std::vector<int32_t> frame;
    working_description desc;
    int line_is_bright[4];
    int white_dark = 0, bright_clip = 0;
    double ev_gap = 0;
    std::string reports;

    chart_frame(int w_, int h_, double read_noise) : w(w_), h(h_) {
        shot.dual_iso = true;
        shot.line_pattern = 0;
        shot.iso_gap_ev = 3;
        shot.read_noise = read_noise;
        shot.bright_read_noise = read_noise * 1.5;
        plan.width = uint16_t(w);
        plan.height = uint16_t(h);
        krx_pixel_source source = scene_content(plan, scene_chart(), shot);
        truth = scene_signal(plan, scene_chart(), shot);
        std::vector<uint16_t> px(size_t(w) * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) px[size_t(y) * w + x] = source(0, x, y);
        rawi_block rawi{};
        rawi.frame_width = uint16_t(w);
        rawi.frame_height = uint16_t(h);
        rawi.black_level = plan.black_level;
        rawi.white_level = plan.white_level;
        desc = make_working_description(rawi);
        testing::internal::CaptureStdout();
        bool ok = classify_iso_lines(px.data(), 1, desc, line_is_bright);
        desc.black_level *= 64;
        desc.white_level *= 64;
        int white_bright = 0;
        estimate_white_levels(px.data(), line_is_bright, desc, &white_dark, &white_bright);
        white_dark *= 64;
        desc.white_level = white_dark;
        bright_clip = white_bright * 64;
        frame.resize(px.size());
        make_working_frame(px.data(), frame.data(), desc);
        ok = ok && fit_iso_ratio(frame.data(), line_is_bright, desc, &bright_clip, &ev_gap);
        reports = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << reports;
    }

    // Both planes filled by one method and the border fill; the method's reports.
    std::string interpolate(int method, std::vector<int32_t>& dark, std::vector<int32_t>& bright) const {
        dark.assign(frame.size(), -1);
        bright.assign(frame.size(), -1);
        testing::internal::CaptureStdout();
        const reconstruction rec = planes_context(frame, dark, bright, white_dark, bright_clip, line_is_bright, desc);
        if (method == 0)
            interpolate_edge_directed(rec);
        else
            interpolate_mean23(rec);
        fill_borders(rec);
        return testing::internal::GetCapturedStdout();
    }
};

// How well a plane follows the chart on the dark rows' scale, over the
// pixels 4 or more from the border where the plane's exposure is not
// clipped within 3 rows and columns. The exposure matching leaves both
// planes off the true black by a common offset (it splits the black delta
// between the exposures); that offset is the median over the plane's own
// rows and is taken out before the interpolated rows are judged.
struct plane_fit {
    double offset = 0;        // 14-bit units
    double median_error = 0;  // interpolated rows: |error| / (truth + 8), the median
    size_t smooth = 0;        // pixels whose 7 x 7 neighbourhood varies by 25 % or less
    size_t smooth_misses = 0; // of those, off by more than 1 unit + 2 %
};

double median_of(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

plane_fit fit_of(const chart_frame& c, const std::vector<int32_t>& plane, bool bright_plane) {
    const double clip = bright_plane ? (c.plan.white_level - c.plan.black_level) / std::exp2(c.ev_gap)
                                     : c.white_dark / 64.0 - c.plan.black_level;
    struct pixel {
        size_t i;
        bool interpolated, smooth;
    };
    std::vector<pixel> used;
    for (int y = 4; y < c.h - 4; y++)
        for (int x = 4; x < c.w - 4; x++) {
            const size_t i = size_t(y) * c.w + x;
            double lo = 1e30, hi = 0;
            for (int dy = -3; dy <= 3; dy++)
                for (int dx = -3; dx <= 3; dx++) {
                    const double t = c.truth[i + dy * c.w + dx];
                    lo = std::min(lo, t), hi = std::max(hi, t);
                }
            if (hi <= 0.9 * clip) used.push_back({i, c.line_is_bright[y % 4] != bright_plane, hi <= 1.25 * lo + 1});
        }
    auto signal = [&](size_t i) { return (plane[i] - c.desc.black_level) / 64.0; };
    std::vector<double> own_offsets, errors;
    for (const pixel& p : used)
        if (!p.interpolated) own_offsets.push_back(signal(p.i) - c.truth[p.i]);
    plane_fit f;
    f.offset = median_of(own_offsets);
    for (const pixel& p : used) {
        const double truth = c.truth[p.i], error = std::fabs(signal(p.i) - f.offset - truth);
        if (p.interpolated) errors.push_back(error / (truth + 8));
        if (p.smooth) {
            f.smooth++;
            f.smooth_misses += error > 1 + 0.02 * truth;
        }
    }
    f.median_error = median_of(errors);
    return f;
}

TEST(Interpolation, BothPlanesFollowTheChartWhereNotClipped) {
    const chart_frame c(480, 320, 0);
    ASSERT_EQ(c.line_is_bright[2] + c.line_is_bright[3], 2) << c.reports;
    for (int method : {0, 1}) {
        std::vector<int32_t> dark, bright;
        const std::vector<std::string> lines = lines_of(c.interpolate(method, dark, bright));
        if (method == 0) {
            ASSERT_GE(lines.size(), 5u);
            EXPECT_EQ(lines[0], "AMaZE interpolation ...");
            EXPECT_EQ(lines[1].rfind("Amaze took ", 0), 0u);
            EXPECT_EQ(lines[2], "Edge-directed interpolation...");
            EXPECT_EQ(lines[3].rfind("Semi-overexposed: ", 0), 0u);
            EXPECT_EQ(lines[4].rfind("Deep shadows    : ", 0), 0u);
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{"Interpolation   : mean23"});
        }
        // Where the scene is smooth, within the 14-bit quantisation and the
        // black offset the exposure matching finds, plus 2 %; elsewhere the
        // chart's edges and fine detail leave larger errors on the
        // interpolated rows, but the typical pixel stays within a few %.
        for (int bright_plane = 0; bright_plane < 2; bright_plane++) {
            const plane_fit f = fit_of(c, bright_plane ? bright : dark, bright_plane);
            const std::string what = std::string(method ? "mean23" : "edge-directed") +
                                     (bright_plane ? ", bright plane" : ", dark plane");
            EXPECT_LT(std::fabs(f.offset), 16) << what;
            EXPECT_GT(f.smooth, 5000u) << what;
            EXPECT_EQ(f.smooth_misses, 0u) << what << " (offset " << f.offset << ")";
            EXPECT_LT(f.median_error, 0.05) << what;
        }
    }
}

// In a whole reconstruction the interpolation reports right after the
// dynamic range in theory, in order, and the merge goes on after them.
TEST(Interpolation, ReportsInTheReconstructionInOrder) {
    interlaced_params p;
    p.w = 256;
    p.h = 192;
    p.colour = true;
    p.noise = 2;
    const std::vector<std::string> edge = {"AMaZE interpolation ...", "Amaze took ", "Edge-directed interpolation...",
                                           "Semi-overexposed: ", "Deep shadows    : "};
    for (int method : {0, 1, 5}) {
        interlaced_frame f = make_interlaced_frame(p, ramp_scene(p.w, 1e-3));
        testing::internal::CaptureStdout();
        const int result = dual_iso_reconstruct(f.headers, f.px.data(), method, 1, 1, 0);
        const std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStdout());
        ASSERT_EQ(result, 1) << method;
        size_t at = 0;
        while (at < lines.size() && lines[at].find("(in theory)") == std::string::npos) at++;
        const std::vector<std::string> want = method == 0 ? edge : std::vector<std::string>{"Interpolation   : mean23"};
        ASSERT_LT(at + want.size(), lines.size()) << method;
        for (size_t k = 0; k < want.size(); k++)
            EXPECT_EQ(lines[at + 1 + k].rfind(want[k], 0), 0u) << "method " << method << ": " << lines[at + 1 + k];
    }
}

// Frames of a few rows or columns: every pixel of both planes is written
// and nothing is read outside the frame (the sanitizer build checks).
TEST(Interpolation, EveryPixelOfAnySizeIsWritten) {
    std::mt19937 rng(3);
    const int bright_rows[4] = {1, 0, 0, 1};
    for (int method : {0, 1})
        for (int w : {1, 2, 3, 4, 5, 6, 11, 33})
            for (int h : {1, 2, 3, 4, 5, 6, 7, 12, 37}) {
                planes p(w, h, 0);
                for (int32_t& v : p.frame) v = BLACK20 + int32_t(rng() % (8000 * 64));
                std::fill(p.dark.begin(), p.dark.end(), -1);
                std::fill(p.bright.begin(), p.bright.end(), -1);
                const working_description desc{w, h, BLACK20, 15000 * 64, 0, 0, h, w};
                testing::internal::CaptureStdout();
                const reconstruction rec = planes_context(p.frame, p.dark, p.bright, 15000 * 64, 6000 * 64,
                                                          bright_rows, desc);
                if (method == 0)
                    interpolate_edge_directed(rec);
                else
                    interpolate_mean23(rec);
                fill_borders(rec);
                testing::internal::GetCapturedStdout();
                for (size_t i = 0; i < p.frame.size(); i++) {
                    ASSERT_GE(p.dark[i], 0) << "method " << method << ", " << w << "x" << h << " at " << i;
                    ASSERT_GE(p.bright[i], 0) << "method " << method << ", " << w << "x" << h << " at " << i;
                }
            }
}

}  // namespace
