// Dual-ISO recordings whose sensor starts with a red-green or a green-blue
// row, read through the mount in both dual-ISO modes and developed by real
// raw decoders: the DNG declares the phase the mode found, so greys develop
// grey for both phases, and the first row matches the rows below it. Plain
// frames keep the red-green declaration the recorder's frames carry.
#include <cmath>
#include <string>
#include <vector>

#include "integration/decoded_image.h"
#include "integration/dual_iso_scene.h"
#include "support/mount_fixture.h"

namespace {

// The size the preview is measured at elsewhere: its fit wants many samples.
constexpr uint16_t W = 1280, H = 720;

struct mode_case {
    const char* option;
    double grey_tolerance;
};
const mode_case MODES[] = {{"--dual-iso-preview", 0.05}, {"--dual-iso", 0.05}};

std::string frame_1(const dual_scene& s) {
    std::string name = s.plan.path.substr(0, s.plan.path.size() - 4);
    return name + ".KRX/" + name + "_000001.dng";
}

// Mean of one photosite colour along a row of the output, in the gradient band.
double row_mean(const std::vector<double>& signal, const dual_scene& s, uint32_t y, int colour) {
    double sum = 0;
    int n = 0;
    for (uint32_t x = s.width / 2; x + 8 < s.width; x++)
        if (photosite_colour(s.shot, x, y) == colour) {
            sum += signal[size_t(y) * s.width + x];
            n++;
        }
    return n ? sum / n : 0;
}

class dual_iso_phase_mount : public dual_iso_decoder_mount_test {};

TEST_F(dual_iso_phase_mount, both_phases_develop_grey_in_both_modes) {
    std::vector<dual_scene> scenes;
    for (const dual_case& c : DUAL_CASES) scenes.emplace_back(c, c.name, W, H);
    for (const dual_scene& s : scenes) ASSERT_TRUE(fs.write_recording(s.plan));
    for (const mode_case& m : MODES) {
        SCOPED_TRACE(m.option);
        ASSERT_TRUE(fs.mount({m.option}));
        for (const dual_scene& s : scenes) {
            SCOPED_TRACE(s.c.name);
            std::string info = run_tool("raw-identify -v '" + fs.mnt(frame_1(s)) + "' 2>&1");
            EXPECT_TRUE(contains(info, s.c.green_blue ? "GBRG" : "RGGB")) << info;
            for (developer d : {developer::dcraw, developer::libraw}) {
                SCOPED_TRACE(developer_name(d));
                rgb_image img = develop(d, fs.mnt(frame_1(s)), fs.root());
                ASSERT_EQ(img.width, s.width);
                for (const char* step : {"grey+9", "grey+11", "ground"}) {
                    rgb_mean mean = patch_mean(img, s.patch(step), 4);
                    EXPECT_NEAR(mean.r / mean.g, 1, m.grey_tolerance) << step;
                    EXPECT_NEAR(mean.b / mean.g, 1, m.grey_tolerance) << step;
                }
            }
            raw_frame f = open_raw(fs.mnt(frame_1(s)));
            std::vector<double> signal = output_signal(f, 4);
            for (int colour : {0, 1, 2}) {
                double top = row_mean(signal, s, 0, colour), below = row_mean(signal, s, 2, colour);
                if (top == 0 && below == 0) continue;  // a colour row 0 does not hold
                EXPECT_NEAR(top / below, 1, 0.1) << "row 0 against row 2, colour " << colour;
            }
        }
        ASSERT_TRUE(fs.unmount());
    }
}

TEST_F(dual_iso_phase_mount, plain_frames_declare_red_green) {
    dual_scene s(DUAL_CASES[1], "plain", W, H);
    ASSERT_TRUE(fs.write_recording(s.plan));
    ASSERT_TRUE(fs.mount({}));
    std::string info = run_tool("raw-identify -v '" + fs.mnt(frame_1(s)) + "' 2>&1");
    EXPECT_TRUE(contains(info, "RGGB")) << info;
}

}  // namespace
