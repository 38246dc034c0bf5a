// Shadows of the full dual-ISO reconstruction on the writer's chart,
// through the mount, against the chart's known radiance: no bias per colour
// in the deep shadows, the rows of both exposures level with each other
// there, and the four line groups level on the grey steps,
// at the frame sizes users shoot and on either Bayer phase.
#include <cmath>
#include <string>
#include <vector>

#include "integration/dual_iso_scene.h"
#include "support/mount_fixture.h"

namespace {

struct shadow_case {
    dual_case kind;
    uint16_t width, height;
};
const shadow_case CASES[] = {
    {{"shadows_1080", 0, 3.0, false, 0}, 1920, 1080},
    {{"shadows_1440", 0, 3.0, false, 0}, 2560, 1440},
    {{"shadows_gbrg", 3, 3.5, true, 0}, 1920, 1080},
};

class dual_iso_shadows_mount : public dual_iso_decoder_mount_test {};

TEST_F(dual_iso_shadows_mount, deep_shadows_unbiased_and_line_groups_level) {
    std::vector<dual_scene> scenes;
    for (const shadow_case& c : CASES) scenes.emplace_back(c.kind, c.kind.name, c.width, c.height);
    for (const dual_scene& s : scenes) ASSERT_TRUE(fs.write_recording(s.plan));
    ASSERT_TRUE(fs.mount({"--dual-iso"}));
    for (const dual_scene& s : scenes) {
        SCOPED_TRACE(s.c.name);
        const std::string name = std::string(s.c.name) + ".KRX/" + s.c.name + "_000001.dng";
        std::vector<double> signal = output_signal(open_raw(fs.mnt(name)), 4);
        ASSERT_EQ(signal.size(), s.truth.size());
        // Each colour's mean against the true mean, within a tenth of a raw
        // unit (plus four standard errors of the noise).
        for (const char* step : {"shadow", "grey-2", "grey-1", "grey+0", "grey+1", "grey+2"})
            for (int colour = 0; colour < 3; colour++) {
                auto of_colour = [&](uint32_t x, uint32_t y) { return photosite_colour(s.shot, x, y) == colour; };
                sample_stats got = stats_of(patch_values(signal, s.width, s.patch(step), 4, of_colour));
                std::vector<double> truth(s.truth.begin(), s.truth.end());
                sample_stats want = stats_of(patch_values(truth, s.width, s.patch(step), 4, of_colour));
                EXPECT_NEAR(got.mean, want.mean, 0.1 + 4 * got.sd / std::sqrt(double(got.n)))
                    << step << ", colour " << colour;
            }
        // The two exposures' rows agree in the shadows, colour by colour:
        // their mean offsets from the truth over the steps of one to eight
        // raw units, within three hundredths of a unit (plus four standard
        // errors).
        for (int colour = 0; colour < 3; colour++) {
            std::vector<double> offsets[2];
            for (const char* step : {"grey+0", "grey+1", "grey+2", "grey+3"}) {
                const chart_patch& p = s.patch(step);
                for (uint32_t y = p.y0 + 4; y + 4 < p.y1; y++)
                    for (uint32_t x = p.x0 + 4; x + 4 < p.x1; x++)
                        if (photosite_colour(s.shot, x, y) == colour) {
                            const size_t i = size_t(y) * s.width + x;
                            offsets[row_is_bright(s.shot, y)].push_back(signal[i] - s.truth[i]);
                        }
            }
            const sample_stats dark = stats_of(offsets[0]), bright = stats_of(offsets[1]);
            const double se = std::sqrt(dark.sd * dark.sd / dark.n + bright.sd * bright.sd / bright.n);
            EXPECT_NEAR(bright.mean, dark.mean, 0.03 + 4 * se) << "colour " << colour;
        }
        // Line groups within half a percent of the level.
        for (int stop = 2; stop <= 11; stop++) {
            const std::string step = "grey+" + std::to_string(stop);
            EXPECT_EQ(line_group_banding(signal, s, s.patch(step), 0.005, 0), "");
        }
    }
    ASSERT_TRUE(fs.unmount());
}

}  // namespace
