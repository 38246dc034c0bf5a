// Frames made with the recording writer's fault content are put right by the
// matching correction: each fault is where the content says it is, and the
// correction removes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "container/frame_headers.h"
#include "corrections/bad_pixels.h"
#include "corrections/chroma_smooth.h"
#include "corrections/focus_pixels.h"
#include "corrections/pattern_noise.h"
#include "corrections/vertical_stripes.h"
#include "krx_writer/fault_content.h"

namespace {

// Each test follows one path: a fault source is wrapped in a plan, frame_samples renders it, a
// correction runs in place on the buffer with headers derived from that same plan, and the result
// is compared with scene_sample or a fault-free render. Every buffer is row-major, so pixel (x, y)
// is at y * W + x.
constexpr uint16_t W = 256, H = 128;

krx_recording_plan plan_with(krx_pixel_source pixels) {
    krx_recording_plan plan;
    plan.width = W;
    plan.height = H;
    plan.pixels = std::move(pixels);
    return plan;
}

// Builds the headers from the plan so that the correction sees the same black level, window and
// size as the rendered samples; change plan fields before calling it.
frame_headers headers_for(const krx_recording_plan& plan) {
    frame_headers fh{};
    fh.idnt.camera_model = plan.camera_model;
    fh.rawi.frame_width = plan.width;
    fh.rawi.frame_height = plan.height;
    // A zero raw size in the plan means the sensor area equals the frame.
    fh.rawi.raw_width = plan.raw_width ? plan.raw_width : plan.width;
    fh.rawi.raw_height = plan.raw_height ? plan.raw_height : plan.height;
    fh.rawi.black_level = plan.black_level;
    fh.rawi.white_level = plan.white_level;
    fh.rawi.sensor_frame_bytes = fh.rawi.raw_width * fh.rawi.raw_height * plan.bits_per_pixel / 8;
    fh.vidf.window_x = plan.window_x;
    fh.vidf.window_y = plan.window_y;
    return fh;
}

TEST(FaultContent, BadPixelsAreRepaired) {
    fault_scene scene;
    std::vector<bad_pixel> bad = place_bad_pixels(W, H, 5);
    ASSERT_EQ(bad.size(), 15u);
    krx_recording_plan plan = plan_with(bad_pixel_content(scene, bad));
    std::vector<uint16_t> px = frame_samples(plan, 0);
    // Proves each fault is really there before the repair; otherwise a repair that did nothing
    // could pass the loop below.
    for (const auto& b : bad) {
        int clean = scene_sample(scene, 0, b.x, b.y);
        EXPECT_GT(std::abs(int(px[b.y * W + b.x]) - clean), 300);
    }
    repair_bad_pixels(headers_for(plan), px.data(), false);
    for (const auto& b : bad) {
        int clean = scene_sample(scene, 0, b.x, b.y);
        EXPECT_LT(std::abs(int(px[b.y * W + b.x]) - clean), 60) << b.x << "," << b.y;
    }
}

TEST(FaultContent, FocusGridWithItsMapIsRepaired) {
    char tmpl[] = "/tmp/krxfs_fault_fpm_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fault_scene scene;
    focus_grid grid;
    krx_recording_plan plan = plan_with(focus_pixel_content(scene, grid));
    // Maps are loaded once per model and raw size in a process, and a missing file is remembered
    // too, so this model must stay unique and its map must be written before the first repair.
    plan.camera_model = 0xfa017;
    // Map points are in sensor coordinates and the origin is subtracted to place them: a point
    // (26, 24) lands on frame pixel (10, 20).
    plan.window_x = 13;  // origin 16
    plan.window_y = 5;   // origin 4
    plan.raw_width = 512;
    plan.raw_height = 256;
    std::string error, path;
    ASSERT_TRUE(write_focus_pixel_map(tmpl, plan.camera_model, 512, 256, grid, W, H, plan.window_x,
                                      plan.window_y, &error, &path))
        << error;
    EXPECT_EQ(path, std::string(tmpl) + "/fa017_512x256.fpm");
    set_focus_pixel_map_directory(tmpl);
    std::vector<uint16_t> px = frame_samples(plan, 0);
    testing::internal::CaptureStdout();
    repair_focus_pixels(headers_for(plan), px.data(), 0);
    testing::internal::GetCapturedStdout();
    int sites = 0;
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            if (!is_focus_site(grid, x, y)) continue;
            sites++;
            EXPECT_LT(std::abs(int(px[y * W + x]) - scene_sample(scene, 0, x, y)), 80) << x << "," << y;
        }
    // Guards against a grid that matches almost nothing, which would leave the loop above with
    // nothing to check.
    EXPECT_GT(sites, 500);
    unlink(path.c_str());
    rmdir(tmpl);
}

TEST(FaultContent, ChromaSpeckleIsSmoothed) {
    fault_scene scene;
    chroma_speckle speckle;
    krx_recording_plan plan = plan_with(chroma_speckle_content(scene, speckle));
    std::vector<uint16_t> px = frame_samples(plan, 0);
    apply_chroma_smoothing(headers_for(plan), px.data(), 3);
    int speckled = 0;
    // Skips the outer three cells because smoothing leaves a four-pixel border unwritten; rows 6
    // to 121 are checked here, inside the written rows 4 to 123.
    for (uint32_t cy = 3; cy < H / 2 - 3; cy++)
        for (uint32_t cx = 3; cx < W / 2 - 3; cx++) {
            if (!is_speckle_cell(speckle, scene.seed, cx, cy)) continue;
            speckled++;
            // Site 0 is the even/even pixel of the cell and site 1 the odd/odd one, its red and
            // blue; greens are not checked.
            for (uint32_t site : {0u, 1u}) {
                uint32_t x = 2 * cx + site, y = 2 * cy + site;
                EXPECT_LT(std::abs(int(px[y * W + x]) - scene_sample(scene, 0, x, y)), 120) << x << "," << y;
            }
        }
    EXPECT_GT(speckled, 50);
}

TEST(FaultContent, ColumnGainsAreMeasured) {
    fault_scene scene;
    const double gains[8] = {1, 1, 1.01, 0.99, 0.98, 1, 1.02, 1};
    krx_recording_plan plan = plan_with(column_gain_content(scene, gains));
    std::vector<uint16_t> px = frame_samples(plan, 0);
    stripe_record record;
    stripe_record* r = &record;
    estimate_stripe_gains(headers_for(plan), r, px.data());
    EXPECT_EQ(r->stripes_present.load(), 1);
    // Stored gains are fixed point with 65536 as 1.0 and undo the column's gain: 0.98 gives about
    // 66873. The tolerance is well below the 0.01 faults, so unit gains would fail.
    for (int j = 2; j < 8; j++) EXPECT_NEAR(r->gains[j] / 65536.0, 1.0 / gains[j], 0.002) << j;
}

TEST(FaultContent, LineOffsetsAreRemoved) {
    fault_scene scene;
    // Without noise and gradient the corrected frame can be required to match the clean one
    // exactly.
    scene.noise = 0;
    scene.gradient = 0;
    krx_recording_plan plan = plan_with(line_offset_content(scene, {{40, 12}, {41, -9}}, {{30, 15}}));
    std::vector<uint16_t> px = frame_samples(plan, 0);
    testing::internal::CaptureStdout();
    remove_pattern_noise(px.data(), W, H, plan.white_level);
    testing::internal::GetCapturedStdout();
    std::vector<uint16_t> clean = frame_samples(plan_with(plain_scene(scene)), 0);
    EXPECT_EQ(px, clean);
}

TEST(FaultContent, FlickerScalesWholeFrames) {
    fault_scene scene;
    krx_recording_plan plan = plan_with(flicker_content(scene, {1.0, 1.25, 0.8}));
    // Black is subtracted because the gain scales only the signal above it; a ratio of raw medians
    // would come out too close to 1.
    auto median_above_black = [&](uint32_t frame) {
        std::vector<uint16_t> px = frame_samples(plan, frame);
        std::nth_element(px.begin(), px.begin() + px.size() / 2, px.end());
        return double(px[px.size() / 2] - scene.black_level);
    };
    const double base = median_above_black(0);
    EXPECT_NEAR(median_above_black(1) / base, 1.25, 0.02);
    EXPECT_NEAR(median_above_black(2) / base, 0.8, 0.02);
    // Frame 3 lies past the three listed gains and is expected back at the first one.
    EXPECT_NEAR(median_above_black(3) / base, 1.0, 0.02);
}

}  // namespace
