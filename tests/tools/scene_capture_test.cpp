// The writer's chart and its capture: the layout a test relies on, the
// colour the DNG header declares, and the dual-ISO rows with their levels,
// noise and clipping, as the recording stores them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../container/recording_dir.h"
#include "krx_writer/scene_capture.h"

namespace {

// measure finds a sample at y * W + x, so it fits only frames of this width.
constexpr uint16_t W = 384, H = 256;

krx_recording_plan chart_plan() {
    krx_recording_plan p;
    p.width = W;
    p.height = H;
    p.frame_count = 2;
    return p;
}

// Stays all zero when no photosite was kept.
struct stats {
    double mean = 0, sd = 0;
    size_t n = 0;
};

// Mean and standard deviation of the samples of a patch (inset by 2) whose
// photosites satisfy `keep`.
template <class Keep>
stats measure(const std::vector<uint16_t>& samples, const chart_patch& p, Keep keep) {
    // Works from the sum and the sum of squares: for samples 2 and 4 the mean is 3, the mean
    // square 10, and the deviation sqrt(10 - 9) = 1.
    double sum = 0, sq = 0;
    size_t n = 0;
    // The inset is written as y + 2 < p.y1 because p.y1 - 2 could wrap around in unsigned
    // arithmetic.
    for (uint32_t y = p.y0 + 2; y + 2 < p.y1; y++)
        for (uint32_t x = p.x0 + 2; x + 2 < p.x1; x++) {
            if (!keep(x, y)) continue;
            double v = samples[size_t(y) * W + x];
            sum += v;
            sq += v * v;
            n++;
        }
    stats s;
    s.n = n;
    if (n) {
        s.mean = sum / n;
        // On a flat patch rounding can push the difference slightly below zero, and its square
        // root would then be NaN; max stops that.
        s.sd = std::sqrt(std::max(sq / n - s.mean * s.mean, 0.0));
    }
    return s;
}

// Checks the chart itself, before any camera is involved. Every patch must lie inside the frame,
// be more than 8 pixels wide and high, which leaves room for the inset of measure, and have one
// value over its whole area.
TEST(scene_chart, spans_sixteen_stops_with_flat_patches_that_hold_their_value) {
    scene_chart chart;
    std::vector<chart_patch> patches = chart_patches(chart, W, H);
    ASSERT_EQ(patches.size(), 26u);
    for (const chart_patch& p : patches) {
        SCOPED_TRACE(p.name);
        ASSERT_LT(p.x0 + 8, p.x1);
        ASSERT_LT(p.y0 + 8, p.y1);
        ASSERT_LE(p.x1, W);
        ASSERT_LE(p.y1, H);
        for (uint32_t y = p.y0; y < p.y1; y++)
            for (uint32_t x = p.x0; x < p.x1; x++) {
                // Adding 0.5 samples the chart at the centre of the pixel.
                scene_point s = chart_point(chart, W, H, x + 0.5, y + 0.5);
                ASSERT_DOUBLE_EQ(s.radiance, p.value.radiance) << x << "," << y;
                ASSERT_EQ(s.colour.g, p.value.colour.g);
            }
    }
    for (int k = 0; k < 16; k++) {
        // std::to_string writes the minus sign but no plus, so the plus is added by hand: k = 0
        // gives "grey-2", k = 2 gives "grey+0" and k = 15 gives "grey+13".
        const chart_patch* step = find_patch(patches, "grey" + std::string(k - 2 < 0 ? "" : "+") + std::to_string(k - 2));
        ASSERT_NE(step, nullptr) << k;
        // Each step doubles the radiance, from 2^-2 = 0.25 up to 2^13 = 8192.
        EXPECT_DOUBLE_EQ(step->value.radiance, std::exp2(k - 2));
    }
    EXPECT_EQ(find_patch(patches, "grey+14"), nullptr);

    // The gradient runs over ev_low .. ev_high, the highlight peaks above it.
    EXPECT_NEAR(std::log2(chart_point(chart, W, H, 0.5, 2).radiance), -2, 0.1);
    // W - 0.5 is the centre of the last column, where the gradient nears its upper end of 14.
    EXPECT_NEAR(std::log2(chart_point(chart, W, H, W - 0.5, 2).radiance), 14, 0.1);
    double peak = 0;
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) peak = std::max(peak, chart_point(chart, W, H, x + 0.5, y + 0.5).radiance);
    // The gradient stops at 14, so a peak above 14.9 can only come from the highlight.
    EXPECT_GT(std::log2(peak), 14.9);
}

TEST(scene_capture, colour_follows_the_header_white_balance) {
    krx_recording_plan p = chart_plan();
    camera_colour c = camera_colour_of(p);
    // Daylight on the default camera: the header's AsShotNeutral.
    EXPECT_NEAR(c.neutral[0], 0.480, 0.002);
    EXPECT_DOUBLE_EQ(c.neutral[1], 1);
    EXPECT_NEAR(c.neutral[2], 0.637, 0.002);
    // A white surface has to give the neutral itself in each channel.
    for (int ch = 0; ch < 3; ch++) EXPECT_DOUBLE_EQ(camera_response(c, {1, 1, 1}, ch), c.neutral[ch]);
    // A reddish surface: red is divided by its neutral to balance it, while green needs no
    // division because its neutral is 1.
    EXPECT_GT(camera_response(c, {0.55, 0.06, 0.05}, 0) / c.neutral[0],
              2.5 * camera_response(c, {0.55, 0.06, 0.05}, 1));

    // With preset 6 the neutral is the custom gain relative to green: 1100 / 2000 = 0.55 and 1500
    // / 2000 = 0.75.
    p.wb_preset = 6;
    p.custom_gain_r = 1100;
    p.custom_gain_g = 2000;
    p.custom_gain_b = 1500;
    c = camera_colour_of(p);
    EXPECT_DOUBLE_EQ(c.neutral[0], 0.55);
    EXPECT_DOUBLE_EQ(c.neutral[2], 0.75);

    p.wb_preset = 3;  // tungsten: less red needed, more blue
    camera_colour t = camera_colour_of(p);
    EXPECT_GT(t.neutral[0], 0.480);
    EXPECT_LT(t.neutral[2], 0.637);
}

// Checks the exposure twice: as the mean of each colour on one grey patch, then sample by sample
// against scene_signal.
TEST(scene_capture, grey_photosites_sit_at_the_neutral_times_the_radiance) {
    krx_recording_plan p = chart_plan();
    scene_capture shot;
    shot.exposure = 1.5;
    // Without read noise the spread on a flat patch has to stay below 0.6, about what rounding
    // leaves.
    shot.read_noise = 0;
    p.pixels = scene_content(p, scene_chart(), shot);
    std::vector<uint16_t> samples = frame_samples(p, 0);
    std::vector<float> signal = scene_signal(p, scene_chart(), shot);
    camera_colour c = camera_colour_of(p);
    std::vector<chart_patch> patches = chart_patches(scene_chart(), W, H);
    const chart_patch* grey = find_patch(patches, "grey+10");
    ASSERT_NE(grey, nullptr);
    for (int ch = 0; ch < 3; ch++) {
        stats s = measure(samples, *grey, [&](uint32_t x, uint32_t y) { return photosite_colour(shot, x, y) == ch; });
        // "grey+10" has a radiance of 2^10 = 1024, so at exposure 1.5 green must sit 1536 above
        // black, and red and blue at their neutral's share of that.
        EXPECT_NEAR(s.mean, p.black_level + 1.5 * 1024 * c.neutral[ch], 0.5) << ch;
        EXPECT_LT(s.sd, 0.6) << ch;
    }
    for (size_t i = 0; i < samples.size(); i++) {
        // The order matters: add the black level, round, then cap at white.
        double expected = std::min(std::round(double(p.black_level) + signal[i]), double(p.white_level));
        ASSERT_EQ(samples[i], expected) << i;
    }
}

// bright[i] tells whether the rows with y % 4 == i get the higher exposure; green_blue says that
// the first row starts with green.
struct dual_case {
    int pattern;
    bool bright[4];
    bool green_blue;
};

// Runs four line patterns with three gaps each, so twelve captures. The level and the noise are
// measured for each of the four row groups on its own.
TEST(scene_capture, dual_iso_rows_follow_the_line_pattern_gap_black_delta_and_noise) {
    const dual_case cases[] = {
        {0, {false, false, true, true}, false},
        {1, {true, false, false, true}, false},
        {2, {true, true, false, false}, true},
        {3, {false, true, true, false}, true},
    };
    std::vector<chart_patch> patches = chart_patches(scene_chart(), W, H);
    const chart_patch* grey = find_patch(patches, "grey+6");  // clips neither exposure
    ASSERT_NE(grey, nullptr);
    for (const dual_case& d : cases)
        for (double gap : {1.0, 3.0, 4.0}) {
            SCOPED_TRACE(testing::Message() << "pattern " << d.pattern << " gap " << gap);
            krx_recording_plan p = chart_plan();
            scene_capture shot;
            shot.dual_iso = true;
            shot.line_pattern = d.pattern;
            shot.iso_gap_ev = gap;
            shot.black_delta = -5;
            shot.read_noise = 3;
            shot.bright_read_noise = 7;
            shot.green_blue_first = d.green_blue;
            // Eight rows cover the pattern twice, which shows that it repeats every four rows.
            for (uint32_t y = 0; y < 8; y++) EXPECT_EQ(row_is_bright(shot, y), d.bright[y % 4]) << y;
            // Colours are numbered 0 red, 1 green, 2 blue. The first row starts red, green or,
            // with green_blue_first, green, blue.
            EXPECT_EQ(photosite_colour(shot, 0, 0), d.green_blue ? 1 : 0);
            EXPECT_EQ(photosite_colour(shot, 1, 0), d.green_blue ? 2 : 1);
            p.pixels = scene_content(p, scene_chart(), shot);
            std::vector<uint16_t> samples = frame_samples(p, 1);
            for (int group = 0; group < 4; group++) {
                // Only green photosites are measured: both kinds of row contain them, and a green
                // neutral of 1 leaves the patch's 64 unscaled.
                stats s = measure(samples, *grey, [&](uint32_t x, uint32_t y) {
                    return y % 4 == uint32_t(group) && photosite_colour(shot, x, y) == 1;
                });
                bool bright = d.bright[group];
                // With a gap of 3 a bright row gets 64 * 8 = 512, less the black delta of 5, so
                // 507 above black; a dark row stays at 64 above black.
                double expected = bright ? p.black_level - 5 + 64 * std::exp2(gap) : p.black_level + 64;
                EXPECT_NEAR(s.mean, expected, 1.5) << group;
                EXPECT_NEAR(s.sd, bright ? 7 : 3, 0.8) << group;
            }
        }
}

TEST(scene_capture, bright_rows_clip_at_white_where_the_dark_rows_do_not) {
    krx_recording_plan p = chart_plan();
    scene_capture shot;
    shot.dual_iso = true;
    // Without noise exposed_value alone decides which samples clip, so the comparison below can be
    // exact.
    shot.read_noise = shot.bright_read_noise = 0;
    p.pixels = scene_content(p, scene_chart(), shot);
    std::vector<uint16_t> samples = frame_samples(p, 0);
    std::vector<float> signal = scene_signal(p, scene_chart(), shot);
    size_t clipped_bright_only = 0, dark_clipped = 0;
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            size_t i = size_t(y) * W + x;
            double exposed = exposed_value(p, shot, y, signal[i]);
            ASSERT_LE(samples[i], p.white_level);
            if (exposed >= p.white_level) {
                ASSERT_EQ(samples[i], p.white_level);
                // Counts the samples lost in a bright row whose signal would still fit in a dark
                // row.
                if (row_is_bright(shot, y) && p.black_level + signal[i] < p.white_level) clipped_bright_only++;
                if (!row_is_bright(shot, y)) dark_clipped++;
            }
        }
    // The highlight and the top of the gradient: clipped bright rows with
    // their dark neighbours still in range, and a core that clips both.
    EXPECT_GT(clipped_bright_only, 500u);
    EXPECT_GT(dark_clipped, 20u);
}

TEST(scene_capture, noise_changes_from_frame_to_frame_and_repeats_exactly) {
    krx_recording_plan p = chart_plan();
    scene_capture shot;
    shot.dual_iso = true;
    p.pixels = scene_content(p, scene_chart(), shot);
    // The noise has to follow from the plan and the frame number alone: the same frame asked for
    // twice is identical, the next one differs.
    EXPECT_EQ(frame_samples(p, 3), frame_samples(p, 3));
    EXPECT_NE(frame_samples(p, 3), frame_samples(p, 4));

    // With clip_at_black set, noise in the darkest parts may no longer pull a sample under the
    // black level.
    shot.clip_at_black = true;
    p.pixels = scene_content(p, scene_chart(), shot);
    for (uint16_t v : frame_samples(p, 0)) ASSERT_GE(v, p.black_level);
}

// The other capture tests take their samples from frame_samples in memory; this one writes them to
// a file and reads the second of its two frames back.
TEST(scene_capture, recording_keeps_the_samples) {
    recording_dir dir;
    krx_recording_plan p = chart_plan();
    p.path = dir.file("dual.KRX");
    scene_capture shot;
    shot.dual_iso = true;
    shot.line_pattern = 2;
    p.pixels = scene_content(p, scene_chart(), shot);
    ASSERT_TRUE(write_recording(p));
    frame_headers h;
    EXPECT_EQ(read_frame(p.path, 1, &h), frame_samples(p, 1));
}

}  // namespace
