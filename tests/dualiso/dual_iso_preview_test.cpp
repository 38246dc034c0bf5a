// Dual-ISO preview: the four line patterns, the bright-to-dark mapping,
// clipped and deep-shadow fills, the x4 levels, frames it must leave alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "dualiso/dual_iso.h"
#include "dualiso/interlaced_scene.h"

namespace {

// A level that rises along x only, so that every row sees the same levels:
// 0.5 to about 1750 above black in the dark rows, never clipped in the
// bright ones at 3 EV.
scene_level gradient_scene(int w) {
    return [w](int x, int) { return 0.5 + 1750.0 * x / (w - 1); };
}

struct preview_run {
    int result;
    std::string err;
};

preview_run run_preview(interlaced_frame& f) {
    testing::internal::CaptureStderr();
    int r = dual_iso_preview(f.headers, f.px.data(), f.bytes());
    return {r, testing::internal::GetCapturedStderr()};
}

// Every line pattern is recognised and, where the scene is flat
// vertically, all four line groups come out at the same level.
TEST(DualIsoPreview, EveryPatternGivesEqualGroupsOnFlatAreas) {
    for (const char* pattern : {"ddBB", "BddB", "BBdd", "dBBd"}) {
        interlaced_params p;
        p.w = 512;
        p.h = 384;
        p.pattern = pattern;
        p.colour = true;
        p.noise = 2;
        interlaced_frame f = make_interlaced_frame(p, ramp_scene(p.w));
        preview_run run = run_preview(f);
        ASSERT_EQ(run.result, 1) << pattern << ": " << run.err;
        EXPECT_EQ(f.headers.rawi.black_level, 4 * 2048);
        EXPECT_EQ(f.headers.rawi.white_level, 4 * 15000);
        for (int x0 = 0; x0 + 16 <= p.w; x0 += 16) {
            double m[4];
            for (int g = 0; g < 4; g++) m[g] = group_mean(f, p, g, x0, 0, x0 + 16, p.h);
            double lo = std::min({m[0], m[1], m[2], m[3]}), hi = std::max({m[0], m[1], m[2], m[3]});
            EXPECT_LE(hi - lo, 4 + 0.005 * (lo - 4 * 2048))
                << pattern << " columns " << x0 << "+16: " << m[0] << " " << m[1] << " " << m[2] << " " << m[3];
        }
    }
}

// Bright rows holding black + 8 x (dark - black): after the preview every
// sample is 4 times its dark-scale value.
TEST(DualIsoPreview, BrightRowsMapOntoTheDarkScale) {
    interlaced_params p;
    p.w = 512;
    p.h = 384;
    interlaced_frame f = make_interlaced_frame(p, gradient_scene(p.w));
    interlaced_params dark_only = p;
    dark_only.pattern = "dddd";
    const interlaced_frame dark = make_interlaced_frame(dark_only, gradient_scene(p.w));
    ASSERT_EQ(run_preview(f).result, 1);
    int worst = 0;
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++)
            worst = std::max(worst, std::abs(int(f.at(x, y)) - 4 * int(dark.at(x, y))));
    // The quantile matching places each dark level one step high, and a
    // converted bright sample is truncated: within 2 levels, 8 units.
    EXPECT_LE(worst, 8);
}

struct clip_case {
    const char* pattern;
    int y;         // bright row with a clipped pixel
    int source_y;  // row whose value it takes
};

TEST(DualIsoPreview, ClippedBrightPixelsTakeTheOtherExposure) {
    const clip_case cases[] = {
        {"BBdd", 1, 3},      // near the top: two rows below
        {"ddBB", 383, 381},  // in the last two rows: two rows above
        {"ddBB", 382, 380},
    };
    for (const clip_case& c : cases) {
        interlaced_params p;
        p.w = 512;
        p.h = 384;
        p.pattern = c.pattern;
        interlaced_frame f = make_interlaced_frame(p, gradient_scene(p.w));
        const int x = 301;
        f.at(x, c.y) = uint16_t(p.white);
        const int source = f.at(x, c.source_y);  // a dark row above the shadows
        ASSERT_EQ(run_preview(f).result, 1) << c.pattern;
        EXPECT_EQ(f.at(x, c.y), 4 * source) << c.pattern << " row " << c.y;
    }
}

TEST(DualIsoPreview, FramesWithoutDualIsoAreLeftAlone) {
    struct no_dual_case {
        const char* what;
        const char* pattern;
        double ev_gap;
    };
    const no_dual_case cases[] = {
        {"one exposure", "dddd", 3},
        {"1 EV apart", "ddBB", 1},
    };
    for (const no_dual_case& c : cases) {
        interlaced_params p;
        p.pattern = c.pattern;
        p.ev_gap = c.ev_gap;
        p.noise = 3;
        interlaced_frame f = make_interlaced_frame(p, patch_scene(60));
        const interlaced_frame before = f;
        preview_run run = run_preview(f);
        EXPECT_EQ(run.result, 0) << c.what;
        EXPECT_EQ(run.err, "Could not detect dual ISO interlaced lines\n") << c.what;
        EXPECT_EQ(f.px, before.px) << c.what;
        EXPECT_EQ(memcmp(&f.headers, &before.headers, sizeof f.headers), 0) << c.what;
    }
}

// Rows 0 to 3 and the last four rows are not sampled: they may hold
// anything without changing the decision.
TEST(DualIsoPreview, OuterRowsAreNotSampled) {
    interlaced_params p;
    p.pattern = "dddd";
    interlaced_frame f = make_interlaced_frame(p, patch_scene(60));
    for (int x = 0; x < p.w; x++)
        for (int y : {2, 3, p.h - 2, p.h - 1}) f.at(x, y) = uint16_t(p.white);
    EXPECT_EQ(run_preview(f).result, 0);
}

}  // namespace
