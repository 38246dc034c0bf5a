// Dual-ISO recordings of the chart at every bit depth the recorder writes,
// reconstructed through the mount with --dual-iso and read back with real
// raw decoders: each is reconstructed (not returned interlaced), its line
// groups agree on the grey steps from +4 EV up to the dark rows' clipping,
// and it follows the true radiance over at least two stops more than its
// dark rows alone.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "integration/dual_iso_scene.h"
#include "support/mount_fixture.h"

namespace {

constexpr uint16_t W = 640, H = 360;

struct depth_case {
    const char* name;
    int bits, black, white;
    double read_noise, bright_read_noise;
    int top_step;  // highest grey step the dark rows hold unclipped
};

const depth_case DEPTHS[] = {
    {"bits10", 10, 128, 1000, 1.0, 1.5, 9},
    {"bits12", 12, 512, 4000, 2.0, 3.0, 11},
    {"bits14", 14, 2048, 15000, 6.0, 8.0, 12},
};

dual_scene depth_scene(const depth_case& d, int black_delta = 0) {
    dual_case kind{d.name, 0, 3.0, false, black_delta};
    return dual_scene(kind, d.name, W, H, 2, [&](krx_recording_plan& plan, scene_capture& shot) {
        plan.bits_per_pixel = d.bits;
        plan.black_level = d.black;
        plan.white_level = d.white;
        shot.read_noise = d.read_noise;
        shot.bright_read_noise = d.bright_read_noise;
    });
}

class dual_iso_bit_depth_mount : public dual_iso_decoder_mount_test {};

TEST_F(dual_iso_bit_depth_mount, every_depth_is_reconstructed_as_well_as_fourteen_bits) {
    std::vector<dual_scene> scenes;
    for (const depth_case& d : DEPTHS) scenes.push_back(depth_scene(d));
    for (const dual_scene& s : scenes) ASSERT_TRUE(fs.write_recording(s.plan));
    ASSERT_TRUE(fs.mount({"--dual-iso"}));
    for (size_t k = 0; k < scenes.size(); k++) {
        const dual_scene& s = scenes[k];
        const depth_case& d = DEPTHS[k];
        SCOPED_TRACE(d.name);
        std::vector<uint16_t> recorded = frame_samples(s.plan, 1);
        raw_frame f = open_raw(fs.mnt(std::string(d.name) + ".KRX/" + d.name + "_000001.dng"));
        ASSERT_EQ(f.samples.size(), recorded.size());
        // Worked on at 14 bits: the result is at four times that scale.
        const double scale = 4 << (14 - d.bits);
        EXPECT_EQ(f.black, int(scale) * d.black);
        std::vector<double> merged = output_signal(f, scale);
        for (int step = 4; step <= d.top_step; step++)
            EXPECT_EQ(line_group_banding(merged, s, s.patch("grey+" + std::to_string(step)), 0.01, 0), "");

        auto smooth = [&](size_t i) {
            uint32_t x = uint32_t(i % s.width), y = uint32_t(i / s.width);
            return x >= 4 && x + 4 < s.width && y >= 4 && y + 5 < s.patch("grey-2").y0;
        };
        std::vector<int> dark = stops_followed(exposure_signal(s, recorded, false), s.truth, smooth);
        std::vector<int> both = stops_followed(merged, s.truth, smooth);
        EXPECT_GE(both.size(), dark.size() + 2) << "merged " << list_of(both) << ", dark rows " << list_of(dark);
    }
}

// The bright rows' own black offset does not reach the result: the deep
// shadows (which the bright rows carry) keep the true level in every colour.
TEST_F(dual_iso_bit_depth_mount, bright_rows_own_black_is_removed) {
    const depth_case& d = DEPTHS[2];
    const int deltas[] = {20, -12};
    std::vector<dual_scene> scenes;
    for (int delta : deltas) {
        depth_case named = d;
        static const char* const names[] = {"delta_plus20", "delta_minus12"};
        named.name = names[scenes.size()];
        scenes.push_back(depth_scene(named, delta));
    }
    for (const dual_scene& s : scenes) ASSERT_TRUE(fs.write_recording(s.plan));
    ASSERT_TRUE(fs.mount({"--dual-iso"}));
    const std::vector<double> truth_d(scenes[0].truth.begin(), scenes[0].truth.end());
    for (const dual_scene& s : scenes) {
        SCOPED_TRACE(s.c.name);
        raw_frame f = open_raw(fs.mnt(s.c.name + std::string(".KRX/") + s.c.name + "_000001.dng"));
        ASSERT_EQ(f.samples.size(), size_t(s.width) * s.height);
        std::vector<double> merged = output_signal(f, 4);
        for (const char* step : {"shadow", "grey+0", "grey+1"})
            for (int colour = 0; colour < 3; colour++) {
                auto of_colour = [&](uint32_t x, uint32_t y) { return photosite_colour(s.shot, x, y) == colour; };
                sample_stats m = stats_of(patch_values(merged, s.width, s.patch(step), 4, of_colour));
                sample_stats t = stats_of(patch_values(truth_d, s.width, s.patch(step), 4, of_colour));
                EXPECT_NEAR(m.mean, t.mean, 0.1 + 4 * m.sd / std::sqrt(double(m.n))) << step << " colour " << colour;
            }
    }
}

}  // namespace
