// The dual-ISO preview of the chart, read through the mount with a real
// decoder and measured against the chart's true signal: the deep shadows
// sit on black at every frame size the preview accepts and stay there from
// one frame of a static scene to the next, each colour alike (no cast when
// the shadows are pushed), and the four line groups agree from 2 to 6 EV
// apart. With chroma smoothing on, frames that start with a green-blue row
// are smoothed in their own phase and still develop grey.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "integration/decoded_image.h"
#include "integration/dual_iso_scene.h"
#include "support/mount_fixture.h"

namespace {

struct preview_case {
    dual_case kind;
    uint16_t width, height;
};

// Every size whose preview black level once came out wrong, and every gap from 2
// to 6 EV, over all four line patterns and both phases.
const preview_case PREVIEW_CASES[] = {
    {{"hd_p0_gap3", 0, 3.0, false, 4}, 1920, 1080},
    {{"sd_p1_gap3_gb", 1, 3.0, true, -3}, 1280, 720},
    {{"odd_p2_gap3", 2, 3.0, false, 0}, 1736, 976},
    {{"uhd_p3_gap3_gb", 3, 3.0, true, 2}, 3840, 2160},
    {{"sd_p0_gap2", 0, 2.0, false, 4}, 1280, 720},
    {{"sd_p2_gap4_gb", 2, 4.0, true, 0}, 1280, 720},
    {{"sd_p3_gap5", 3, 5.0, false, -3}, 1280, 720},
    {{"sd_p1_gap6", 1, 6.0, false, 2}, 1280, 720},
};

std::string frame_path(const dual_scene& s, int frame) {
    std::string name = s.plan.path.substr(0, s.plan.path.size() - 4);
    char digits[16];
    snprintf(digits, sizeof digits, "_%06d.dng", frame);
    return name + ".KRX/" + name + digits;
}

bool deep_shadow(const chart_patch& p) {
    return (p.name.compare(0, 4, "grey") == 0 || p.name == "shadow") && p.value.radiance < 10;
}

// Output minus truth over a patch, for one colour (-1: every colour).
double offset_on(const std::vector<double>& signal, const dual_scene& s, const chart_patch& p, int colour) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = p.y0 + 4; y + 4 < p.y1; y++)
        for (uint32_t x = p.x0 + 4; x + 4 < p.x1; x++) {
            if (colour >= 0 && photosite_colour(s.shot, x, y) != colour) continue;
            size_t i = size_t(y) * s.width + x;
            sum += signal[i] - s.truth[i];
            n++;
        }
    return n ? sum / double(n) : NAN;
}

// Output minus truth over every deep-shadow photosite of the chart.
double deep_black(const std::vector<double>& signal, const dual_scene& s) {
    double sum = 0;
    size_t n = 0;
    for (const chart_patch& p : s.patches)
        if (deep_shadow(p))
            for (uint32_t y = p.y0 + 4; y + 4 < p.y1; y++)
                for (uint32_t x = p.x0 + 4; x + 4 < p.x1; x++) {
                    size_t i = size_t(y) * s.width + x;
                    sum += signal[i] - s.truth[i];
                    n++;
                }
    return sum / double(n);
}

class dual_iso_preview_levels_mount : public dual_iso_decoder_mount_test {};

TEST_F(dual_iso_preview_levels_mount, shadows_on_black_steady_between_frames_and_line_groups_level) {
    std::vector<dual_scene> scenes;
    for (const preview_case& c : PREVIEW_CASES) scenes.emplace_back(c.kind, c.kind.name, c.width, c.height);
    for (const dual_scene& s : scenes) ASSERT_TRUE(fs.write_recording(s.plan));
    ASSERT_TRUE(fs.mount({"--dual-iso-preview"}));
    for (const dual_scene& s : scenes) {
        SCOPED_TRACE(std::string(s.c.name) + " " + std::to_string(s.width) + "x" + std::to_string(s.height));
        raw_frame frames[2] = {open_raw(fs.mnt(frame_path(s, 0))), open_raw(fs.mnt(frame_path(s, 1)))};
        std::vector<double> signal[2];
        for (int f = 0; f < 2; f++) {
            ASSERT_EQ(frames[f].samples.size(), s.truth.size()) << "frame " << f;
            ASSERT_EQ(frames[f].black, 4 * s.plan.black_level) << "frame " << f << " was not previewed";
            signal[f] = output_signal(frames[f], 4);
        }
        for (const chart_patch& p : s.patches) {
            if (!deep_shadow(p)) continue;
            // Each colour on its own within a raw unit of the truth (14-bit,
            // the dark rows' scale): a common offset turns the weaker red
            // and blue further from grey than green once the shadows are
            // pushed and white-balanced.
            for (int colour = 0; colour < 3; colour++)
                EXPECT_NEAR(offset_on(signal[1], s, p, colour), 0, 1) << p.name << " colour " << colour;
        }
        EXPECT_NEAR(deep_black(signal[1], s), deep_black(signal[0], s), 0.1) << "black moves between frames";
        // Line groups on every grey step that the dark rows do not clip.
        for (const chart_patch& p : s.patches) {
            if (p.name.compare(0, 4, "grey") != 0) continue;
            if (p.value.radiance >= 0.5 * (s.plan.white_level - s.plan.black_level)) continue;
            EXPECT_EQ(line_group_banding(signal[1], s, p, 0.02, 0.1), "");
        }
    }
}

// Chroma smoothing runs after the preview and must take its 2 x 2 cells in
// the phase the preview found: it writes red and blue only, from the greens
// around them. Against the same preview unsmoothed, every green photosite
// is unchanged, red and blue have changed, and the greys still develop
// grey. Cells taken from row 0 of a green-blue frame would rewrite its
// greens instead.
TEST_F(dual_iso_preview_levels_mount, chroma_smoothing_follows_the_phase_the_preview_found) {
    const dual_case kinds[] = {{"cs_rggb", 0, 3.0, false, 0}, {"cs_gbrg", 1, 3.0, true, 0}};
    std::vector<dual_scene> scenes;
    for (const dual_case& c : kinds) scenes.emplace_back(c, c.name, 1280, 720);
    for (const dual_scene& s : scenes) ASSERT_TRUE(fs.write_recording(s.plan));
    ASSERT_TRUE(fs.mount({"--dual-iso-preview"}));
    std::vector<raw_frame> plain;
    for (const dual_scene& s : scenes) plain.push_back(open_raw(fs.mnt(frame_path(s, 1))));
    ASSERT_TRUE(fs.unmount());
    for (const char* smoothing : {"--cs2x2", "--cs3x3", "--cs5x5"}) {
        SCOPED_TRACE(smoothing);
        ASSERT_TRUE(fs.mount({"--dual-iso-preview", smoothing}));
        for (size_t k = 0; k < scenes.size(); k++) {
            const dual_scene& s = scenes[k];
            SCOPED_TRACE(s.c.name);
            raw_frame smoothed = open_raw(fs.mnt(frame_path(s, 1)));
            ASSERT_EQ(smoothed.samples.size(), plain[k].samples.size());
            size_t greens_changed = 0, others_changed = 0;
            for (size_t i = 0; i < smoothed.samples.size(); i++) {
                bool green = photosite_colour(s.shot, uint32_t(i % s.width), uint32_t(i / s.width)) == 1;
                (green ? greens_changed : others_changed) += smoothed.samples[i] != plain[k].samples[i];
            }
            EXPECT_EQ(greens_changed, 0u);
            EXPECT_GT(others_changed, smoothed.samples.size() / 8);
            rgb_image img = develop(developer::dcraw, fs.mnt(frame_path(s, 1)), fs.root());
            ASSERT_EQ(img.width, s.width);
            for (const char* step : {"grey+9", "grey+11", "ground"}) {
                rgb_mean m = patch_mean(img, s.patch(step), 4);
                EXPECT_NEAR(m.r / m.g, 1, 0.05) << step;
                EXPECT_NEAR(m.b / m.g, 1, 0.05) << step;
            }
        }
        ASSERT_TRUE(fs.unmount());
    }
}

}  // namespace
