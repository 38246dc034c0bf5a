// Dual-ISO preview on the recording writer's chart at the frame sizes users
// shoot, from a small 320x192 up to 1280x720, for ISO gaps of 1 to 6 stops,
// both Bayer phases and line patterns whose bright reference group is the
// one with the extra sampled row and the one without. A frame the preview
// accepts must come out on one scale: no sample below black (beyond read
// noise) or above white, and the four line groups level on flat patches, on
// either phase: the fit must compare greens with greens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dualiso/dual_iso.h"
#include "krx_writer/scene_capture.h"

namespace {

struct chart_frame {
    krx_recording_plan plan;
    scene_capture shot;
    std::vector<uint16_t> px;
    frame_headers headers{};
};

chart_frame capture_chart(uint16_t w, uint16_t h, int pattern, double gap, bool green_blue) {
    chart_frame f;
    f.plan.width = w;
    f.plan.height = h;
    f.plan.frame_count = 1;
    f.shot.dual_iso = true;
    f.shot.line_pattern = pattern;
    f.shot.iso_gap_ev = gap;
    f.shot.green_blue_first = green_blue;
    krx_pixel_source source = scene_content(f.plan, scene_chart(), f.shot);
    f.px.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) f.px[size_t(y) * w + x] = source(0, x, y);
    f.headers.rawi.frame_width = w;
    f.headers.rawi.frame_height = h;
    f.headers.rawi.black_level = f.plan.black_level;
    f.headers.rawi.white_level = f.plan.white_level;
    f.headers.rawi.bits_per_pixel = 14;
    f.headers.rawi.active_bottom = h;
    f.headers.rawi.active_right = w;
    return f;
}

// Mean of the green photosites of one line group inside a patch, inset by
// two pixels; 0 when the group has none there.
double patch_group_mean(const chart_frame& f, const chart_patch& p, int group) {
    double sum = 0;
    int n = 0;
    for (uint32_t y = p.y0 + 2; y + 2 < p.y1; y++) {
        if (int(y % 4) != group) continue;
        for (uint32_t x = p.x0 + 2; x + 2 < p.x1; x++)
            if (photosite_colour(f.shot, x, y) == 1) {
                sum += f.px[size_t(y) * f.plan.width + x];
                n++;
            }
    }
    return n ? sum / n : 0;
}

struct frame_size {
    uint16_t w, h;
};

// Grey steps (and the deep-shadow field) whose level on the dark rows'
// scale lies clear of the shadow threshold, about 4^gap above black: within
// a factor 4 of it, noise decides pixel by pixel which exposure a dark
// sample comes from and the dark groups' means shift.
bool level_on_one_side_of_the_threshold(const chart_patch& p, int gap) {
    const bool grey = p.name.compare(0, 4, "grey") == 0 || p.name == "shadow";
    const double threshold = std::exp2(2.0 * gap), level = p.value.radiance;
    return grey && (level < threshold / 4 || level > 4 * threshold);
}

TEST(DualIsoPreviewChart, AcceptedFramesStayBetweenBlackAndWhiteWithLevelLineGroups) {
    const frame_size sizes[] = {{320, 192}, {640, 360}, {1280, 720}};
    const int patterns[] = {0, 1};  // bright reference: group 2, group 0
    for (const frame_size& size : sizes)
        for (int pattern : patterns)
            for (bool green_blue : {false, true})
                for (int gap = 1; gap <= 6; gap++) {
                    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " pattern " +
                                 std::to_string(pattern) + (green_blue ? " green-blue" : " red-green") + " gap " +
                                 std::to_string(gap));
                    chart_frame f = capture_chart(size.w, size.h, pattern, gap, green_blue);
                    const chart_frame before = f;
                    testing::internal::CaptureStderr();
                    const int result = dual_iso_preview(f.headers, f.px.data(), f.px.size() * 2);
                    const std::string err = testing::internal::GetCapturedStderr();
                    // 1 stop apart is not dual ISO; a frame of 192 rows samples
                    // too few rows per line group for a fit.
                    if (gap == 1 || size.h < 200) {
                        EXPECT_EQ(result, 0);
                        const std::string reason =
                            gap == 1 ? "" : "dual_iso_preview: 192 rows are too few to match the exposures\n";
                        EXPECT_EQ(err, reason + "Could not detect dual ISO interlaced lines\n");
                        EXPECT_EQ(f.px, before.px);
                        EXPECT_EQ(memcmp(&f.headers, &before.headers, sizeof f.headers), 0);
                        continue;
                    }
                    ASSERT_EQ(result, 1) << err;
                    const int black = 4 * f.plan.black_level, white = 4 * f.plan.white_level;
                    ASSERT_EQ(f.headers.rawi.black_level, black);
                    ASSERT_EQ(f.headers.rawi.white_level, white);
                    // Dark rows keep their read noise (4 units before scaling):
                    // nothing lies further below black than 8 standard deviations.
                    const auto [lo, hi] = std::minmax_element(f.px.begin(), f.px.end());
                    EXPECT_GE(*lo, black - 4 * 32);
                    EXPECT_LE(*hi, white);
                    for (const chart_patch& p : chart_patches(scene_chart(), size.w, size.h)) {
                        if (!level_on_one_side_of_the_threshold(p, gap)) continue;
                        double m[4];
                        for (int g = 0; g < 4; g++) m[g] = patch_group_mean(f, p, g);
                        const double low = *std::min_element(m, m + 4), high = *std::max_element(m, m + 4);
                        // Within a raw unit (4 on the output scale) and half a percent.
                        // Greens matched against reds and blues band by 5 to 50
                        // times the bound.
                        const double allowed = 4 + 0.005 * (low - black);
                        EXPECT_LE(high - low, allowed)
                            << p.name << ": " << m[0] << " " << m[1] << " " << m[2] << " " << m[3];
                    }
                }
}

// On a frame of 376 rows line group 0 gets one sampled row more than group
// 2, the bright reference of pattern 0: the fit must compare the two as
// shares of their own counts, or the clipped level becomes a sample and
// the shadows land far below black.
TEST(DualIsoPreviewChart, UnequalReferenceGroupsKeepTheShadowsAtBlack) {
    for (int gap = 3; gap <= 5; gap++) {
        SCOPED_TRACE("gap " + std::to_string(gap));
        chart_frame f = capture_chart(640, 376, 0, gap, false);
        testing::internal::CaptureStderr();
        const int result = dual_iso_preview(f.headers, f.px.data(), f.px.size() * 2);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(result, 1) << err;
        EXPECT_GE(*std::min_element(f.px.begin(), f.px.end()), 4 * f.plan.black_level - 4 * 32);
        const std::vector<chart_patch> patches = chart_patches(scene_chart(), 640, 376);
        const chart_patch* shadow = find_patch(patches, "shadow");
        ASSERT_NE(shadow, nullptr);
        // The deep-shadow field lies half a raw unit above black.
        for (int g = 0; g < 4; g++)
            EXPECT_NEAR(patch_group_mean(f, *shadow, g), 4 * (f.plan.black_level + 0.5), 4) << g;
    }
}

}  // namespace
