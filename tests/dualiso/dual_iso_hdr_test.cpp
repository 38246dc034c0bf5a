// The whole reconstruction on synthetic frames of known level: no banding
// between line groups, the known level followed over the range of both
// exposures, clipped bright rows recovered; and frames that look
// interlaced but are not, or that no exposure serves: a message and a sane
// frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dualiso/dual_iso.h"
#include "dualiso/interlaced_scene.h"

namespace {

struct options {
    const char* name;
    int method, fullres, alias, chroma;
};

const options kOptions[] = {
    {"mean23", 1, 1, 1, 0},          {"edge-directed", 0, 1, 1, 0}, {"no alias map", 1, 1, 0, 0},
    {"no full resolution", 1, 0, 1, 0}, {"cs2x2", 1, 1, 1, 2},        {"cs3x3", 1, 1, 1, 3},
    {"cs5x5", 1, 1, 1, 5},
};

int run(interlaced_frame& f, const options& o, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = dual_iso_reconstruct(f.headers, f.px.data(), o.method, o.fullres, o.alias, o.chroma);
    std::string text = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (out) *out = text;
    return r;
}

// Level above black on the dark rows' scale of an output sample.
double level_of(const interlaced_frame& f, int x, int y) { return f.at(x, y) / 4.0 - f.headers.rawi.black_level / 4.0; }

interlaced_params hdr_params() {
    interlaced_params p;
    p.w = 384;
    p.h = 288;
    p.colour = true;
    p.noise = 2;
    return p;
}

// A ramp from about 2 to about 3000 above black over the width, with three
// flat bands at 40, 400 and 1500; smooth (unlike ramp_scene, whose columns
// go in pairs), so that interpolation sees the scene it assumes. The
// bright rows clip from about 1620 on (15000 at 3 EV), the dark rows'
// lowest levels are within their noise.
constexpr int BAND = 48;
scene_level smooth_ramp(int w) {
    return [w](int x, int) {
        const int band = x / BAND;
        return band == 1 ? 40.0 : band == 4 ? 400.0 : band == 6 ? 1500.0 : 2.0 * std::pow(1500.0, double(x) / (w - 1));
    };
}

// The frame the dark rows would have recorded everywhere, without noise.
interlaced_frame dark_truth(const interlaced_params& p, const scene_level& scene) {
    interlaced_params d = p;
    d.pattern = "dddd";
    d.noise = 0;
    return make_interlaced_frame(d, scene);
}

TEST(DualIsoHdr, NoBandingAndTheKnownLevelFollowed) {
    for (const options& o : kOptions) {
        interlaced_params p = hdr_params();
        const scene_level scene = smooth_ramp(p.w);
        interlaced_frame f = make_interlaced_frame(p, scene);
        const interlaced_frame truth = dark_truth(p, scene);
        std::string report;
        ASSERT_EQ(run(f, o, &report), 1) << o.name;
        EXPECT_NE(report.find("Final blending...\n"), std::string::npos) << o.name;
        // Windows of 8 columns at least 4 columns away from a band's edge.
        for (int x0 = 8; x0 + 8 <= p.w - 8; x0 += 8) {
            if (x0 % BAND < 4 || (x0 + 8) % BAND > BAND - 4 || (x0 + 8) % BAND == 0) continue;
            double diff[4], level = 0;
            for (int g = 0; g < 4; g++) {
                const double t = group_mean(truth, p, g, x0, 8, x0 + 8, p.h - 8) - p.black;
                diff[g] = group_mean(f, p, g, x0, 8, x0 + 8, p.h - 8) / 4 - p.black - t;
                level += t / 4;
            }
            const double lo = std::min({diff[0], diff[1], diff[2], diff[3]});
            const double hi = std::max({diff[0], diff[1], diff[2], diff[3]});
            EXPECT_LE(hi - lo, 1.5 + 0.01 * level) << o.name << ", columns " << x0 << "+8 at " << level;
            EXPECT_NEAR((diff[0] + diff[1] + diff[2] + diff[3]) / 4, 0, 1 + 0.01 * level)
                << o.name << ", columns " << x0 << "+8 at " << level;
        }
    }
}

TEST(DualIsoHdr, ClippedBrightRowsRecovered) {
    interlaced_params p = hdr_params();
    const scene_level scene = smooth_ramp(p.w);
    interlaced_frame f = make_interlaced_frame(p, scene);
    const interlaced_frame recorded = f, truth = dark_truth(p, scene);
    ASSERT_EQ(run(f, kOptions[0]), 1);
    int checked = 0;
    for (int y = 8; y < p.h - 8; y++)
        for (int x = 8; x < p.w - 8; x++) {
            if (!row_is_bright(p, y) || recorded.at(x, y) < p.white) continue;
            const double t = truth.at(x, y) - p.black;
            // The dark rows' noise, interpolated: a few units.
            EXPECT_NEAR(level_of(f, x, y), t, 0.01 * t + 6) << x << "," << y;
            checked++;
        }
    EXPECT_GT(checked, 1000);
}

TEST(DualIsoHdr, ShadowNoiseBelowTheDarkRows) {
    interlaced_params p = hdr_params();
    p.noise = 6;
    const scene_level flat = [](int, int) { return 20.0; };
    interlaced_frame f = make_interlaced_frame(p, flat);
    interlaced_params dark_only = p;
    dark_only.pattern = "dddd";
    const interlaced_frame dark = make_interlaced_frame(dark_only, flat);
    // A flat scene does not look interlaced to the line-pattern test; a
    // bright band on the right gives it structure.
    for (int y = 0; y < p.h; y++)
        for (int x = p.w - 96; x < p.w; x++) {
            f.at(x, y) = uint16_t(captured(p, 2000.0 * (x - p.w + 97) / 96, row_is_bright(p, y)));
        }
    ASSERT_EQ(run(f, kOptions[0]), 1);
    auto sd = [&](const interlaced_frame& g, double scale) {
        double s = 0, s2 = 0;
        int n = 0;
        for (int y = 8; y < p.h - 8; y++)
            for (int x = 8; x < p.w - 128; x++)
                if (filter_colour(p, x, y) == 1) {
                    const double v = g.at(x, y) / scale;
                    s += v;
                    s2 += v * v;
                    n++;
                }
        return std::sqrt(s2 / n - (s / n) * (s / n));
    };
    EXPECT_LT(sd(f, 4), 0.6 * sd(dark, 1));
}

// Frames the reconstruction must not turn into garbage: either it gives up
// (result 0, frame unchanged) or every value stays in range and follows
// the dark rows' level.
struct hard_case {
    const char* what;
    const char* pattern;
    double ev_gap;
    std::function<double(int, int)> scene;
};

TEST(DualIsoHdr, HardFramesGiveAMessageOrASaneFrame) {
    const hard_case cases[] = {
        {"real horizontal stripes", "dddd", 3, [](int x, int y) { return (y / 2) % 2 ? 40.0 * (1 + x % 7) : 600.0; }},
        {"a gap of 0 EV", "ddBB", 0, [](int x, int) { return 3.0 + x * 8; }},
        {"a gap of 6 EV", "ddBB", 6, [](int x, int) { return 0.5 + x * 0.7; }},
        {"nearly all clipped", "ddBB", 3, [](int x, int) { return x < 8 ? 100.0 : 20000.0; }},
        {"nearly all black", "ddBB", 3, [](int, int) { return 0.0; }},
    };
    for (const hard_case& c : cases)
        for (const options& o : {kOptions[0], kOptions[1]}) {
            interlaced_params p = hdr_params();
            p.pattern = c.pattern;
            p.ev_gap = c.ev_gap;
            interlaced_frame f = make_interlaced_frame(p, c.scene);
            const interlaced_frame before = f;
            std::string report;
            const int result = run(f, o, &report);
            if (result == 0) {
                EXPECT_EQ(f.px, before.px) << c.what << ", " << o.name;
                EXPECT_EQ(memcmp(&f.headers, &before.headers, sizeof f.headers), 0) << c.what;
                continue;
            }
            EXPECT_EQ(f.headers.rawi.black_level, 4 * p.black) << c.what;
            // Nothing wraps: the output stays near 4 times the level the
            // frame's dark rows would have recorded, within the noise and
            // what the exposure fit can get wrong.
            interlaced_params dark_only = p;
            dark_only.pattern = "dddd";
            const interlaced_frame dark = make_interlaced_frame(dark_only, c.scene);
            double worst = 0;
            for (int y = 8; y < p.h - 8; y++)
                for (int x = 8; x < p.w - 8; x++)
                    worst = std::max(worst, std::fabs(f.at(x, y) / 4.0 - dark.at(x, y)) / (dark.at(x, y) - p.black + 64));
            EXPECT_LT(worst, 1.0) << c.what << ", " << o.name << ":\n" << report;
        }
}

}  // namespace
