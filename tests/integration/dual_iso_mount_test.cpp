// Dual-ISO recordings of a chart of known radiance, read through the mount
// with --dual-iso-preview and --dual-iso and opened with real raw decoders:
// the line groups of the result agree on flat areas, levels are four times
// the recorded ones, greys develop grey, and the full merge follows the true
// radiance over more stops than either exposure, with less shadow noise
// than the dark rows and the clipped bright rows recovered.
//
// Steps that are not built yet leave their properties unchecked: the test
// says so in a skip message.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "integration/decoded_image.h"
#include "integration/dual_iso_scene.h"
#include "support/loopback.h"
#include "support/mount_fixture.h"

namespace {

std::string frame_name(const std::string& recording, int frame) {
    char digits[16];
    snprintf(digits, sizeof digits, "_%06d.dng", frame);
    return recording + ".KRX/" + recording + digits;
}

// The chart's smooth areas: the gradient band and the inside of the flat
// patches, away from the frame's edges and from the bands' borders.
struct smooth_area {
    uint32_t gradient_end;
    std::vector<chart_patch> patches;
    explicit smooth_area(const std::vector<chart_patch>& all) {
        gradient_end = find_patch(all, "grey-2")->y0;
        for (const chart_patch& p : all)
            if (p.name.compare(0, 4, "grey") == 0 || p.name == "shadow") patches.push_back(p);
    }
    bool operator()(size_t i) const {
        uint32_t x = uint32_t(i % DUAL_W), y = uint32_t(i / DUAL_W);
        if (x < 4 || x + 4 >= DUAL_W) return false;
        if (y >= 4 && y + 5 < gradient_end) return true;
        for (const chart_patch& p : patches)
            if (x >= p.x0 + 4 && x + 4 < p.x1 && y >= p.y0 + 4 && y + 4 < p.y1) return true;
        return false;
    }
};

class dual_iso_mount : public mount_test {
protected:
    void SetUp() override {
        mount_test::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"dcraw", "dcraw_emu", "raw-identify"})
            if (!tool_available(tool)) GTEST_SKIP() << tool << " is not installed";
        patches = chart_patches(scene_chart(), DUAL_W, DUAL_H);
    }

    void write_cases() {
        for (const dual_case& c : DUAL_CASES) ASSERT_TRUE(fs.write_recording(dual_plan(c, c.name)));
    }

    // Frame 1 of a case as the decoders see it through the mount.
    raw_frame open_frame(const std::string& recording, int frame = 1) {
        return open_raw(fs.mnt(frame_name(recording, frame)));
    }

    // Line-group banding on grey steps that neither exposure clips nor
    // buries in noise: within `relative` of the level plus `absolute` raw
    // units (14-bit, the dark rows' scale).
    void expect_no_banding(const std::vector<double>& signal, const dual_case& c,
                           std::initializer_list<const char*> steps, double relative, double absolute) {
        for (const char* step : steps) {
            std::string banding =
                line_group_banding(signal, dual_shot(c), *find_patch(patches, step), relative, absolute);
            EXPECT_EQ(banding, "");
        }
    }

    // Where the bright rows clipped and the dark rows did not, the result
    // follows the true signal.
    void expect_clipped_rows_recovered(const std::vector<double>& signal, const dual_case& c,
                                       const std::vector<uint16_t>& recorded, const std::vector<float>& truth) {
        krx_recording_plan plan = dual_plan(c, c.name);
        scene_capture shot = dual_shot(c);
        std::vector<double> error;
        double sum_o = 0, sum_s = 0;
        for (size_t i = 0; i < truth.size(); i++) {
            uint32_t x = uint32_t(i % DUAL_W), y = uint32_t(i / DUAL_W);
            if (x < 4 || x + 4 >= DUAL_W || y < 4 || y + 4 >= DUAL_H || !row_is_bright(shot, y)) continue;
            if (recorded[i] < plan.white_level || truth[i] > 0.8 * (plan.white_level - plan.black_level)) continue;
            error.push_back(std::fabs(signal[i] / truth[i] - 1));
            sum_o += signal[i];
            sum_s += truth[i];
        }
        ASSERT_GT(error.size(), 300u) << "the chart should clip many bright photosites";
        EXPECT_NEAR(sum_o / sum_s, 1, 0.1);
        std::sort(error.begin(), error.end());
        EXPECT_LT(error[error.size() / 2], 0.1) << "median error of the recovered photosites";
        EXPECT_LT(error[error.size() * 9 / 10], 0.25) << "90th percentile";
    }

    void expect_greys_develop_grey(const std::string& recording, std::initializer_list<const char*> steps) {
        rgb_image img = develop(developer::dcraw, fs.mnt(frame_name(recording, 1)), fs.root());
        ASSERT_EQ(img.width, DUAL_W);
        for (const char* step : steps) {
            rgb_mean m = patch_mean(img, *find_patch(patches, step), 4);
            EXPECT_NEAR(m.r / m.g, 1, 0.05) << step;
            EXPECT_NEAR(m.b / m.g, 1, 0.05) << step;
        }
    }

    // The merge of both exposures against the truth: more stops followed
    // than either exposure alone covers, less shadow noise than the dark
    // rows, and the clipped bright rows recovered.
    void expect_merged(const dual_case& c, const std::vector<uint16_t>& recorded, const raw_frame& f) {
        krx_recording_plan plan = dual_plan(c, c.name);
        scene_capture shot = dual_shot(c);
        std::vector<float> truth = scene_signal(plan, scene_chart(), shot);
        std::vector<double> merged = output_signal(f, 4);
        std::vector<double> dark_rows = exposure_signal(plan, shot, recorded, false);
        smooth_area smooth(patches);

        std::vector<int> dark = stops_followed(dark_rows, truth, smooth);
        std::vector<int> bright = stops_followed(exposure_signal(plan, shot, recorded, true), truth, smooth);
        std::vector<int> both = stops_followed(merged, truth, smooth);
        EXPECT_GT(both.size(), std::max(dark.size(), bright.size()) + 1)
            << "stops followed: merged " << list_of(both) << ", dark rows " << list_of(dark) << ", bright rows "
            << list_of(bright);
        // The merge keeps the top of the dark rows and the bottom of the bright ones.
        if (!dark.empty() && !bright.empty() && !both.empty()) {
            EXPECT_LE(both.front(), bright.front() + 1) << list_of(both) << " against " << list_of(bright);
            EXPECT_GE(both.back(), dark.back() - 1) << list_of(both) << " against " << list_of(dark);
        }

        const chart_patch& shadow = *find_patch(patches, "shadow");
        auto every = [](uint32_t, uint32_t) { return true; };
        sample_stats dark_noise = stats_of(patch_values(dark_rows, DUAL_W, shadow, 4, every));
        sample_stats merged_noise = stats_of(patch_values(merged, DUAL_W, shadow, 4, every));
        EXPECT_LT(merged_noise.sd, 0.6 * dark_noise.sd) << "shadow noise of the merge against the dark rows";

        expect_clipped_rows_recovered(merged, c, recorded, truth);
    }

    std::vector<chart_patch> patches;
};

TEST_F(dual_iso_mount, preview_gives_one_exposure_without_banding_at_four_times_the_levels) {
    write_cases();
    ASSERT_TRUE(fs.mount({"--dual-iso-preview"}));
    for (const dual_case& c : DUAL_CASES) {
        // The preview takes every frame for one that starts with a red-green
        // row; frames that start green-blue are the reconstruction's.
        if (c.green_blue) continue;
        SCOPED_TRACE(c.name);
        krx_recording_plan plan = dual_plan(c, c.name);
        std::vector<uint16_t> recorded = frame_samples(plan, 1);
        raw_frame f = open_frame(c.name);
        ASSERT_EQ(f.samples.size(), recorded.size());
        if (f.samples == recorded) GTEST_SKIP() << "the dual-ISO preview leaves dual-ISO frames unchanged (not built yet)";
        EXPECT_EQ(f.black, 4 * plan.black_level);
        std::vector<double> signal = output_signal(f, 4);
        // Its quick fit matches the exposures' histograms, which the dark
        // rows' noise widens: a few raw units of offset remain.
        expect_no_banding(signal, c, {"grey+8", "grey+9", "grey+10", "grey+11"}, 0.02, 5);
        expect_clipped_rows_recovered(signal, c, recorded, scene_signal(plan, scene_chart(), dual_shot(c)));
        expect_greys_develop_grey(c.name, {"grey+9", "grey+11", "ground"});
    }
}

TEST_F(dual_iso_mount, reconstruction_merges_both_exposures_into_more_stops) {
    write_cases();
    ASSERT_TRUE(fs.mount({"--dual-iso"}));
    struct result {
        std::vector<uint16_t> recorded;
        raw_frame frame;
    };
    std::vector<result> results;
    for (const dual_case& c : DUAL_CASES) results.push_back({frame_samples(dual_plan(c, c.name), 1), open_frame(c.name)});
    bool unchanged = true;
    for (const result& r : results) unchanged = unchanged && r.frame.samples == r.recorded;
    if (unchanged) GTEST_SKIP() << "the dual-ISO reconstruction leaves dual-ISO frames unchanged (not built yet)";

    // Levels times four from the exposure matching on.
    for (size_t k = 0; k < results.size(); k++) {
        const dual_case& c = DUAL_CASES[k];
        SCOPED_TRACE(c.name);
        const raw_frame& f = results[k].frame;
        ASSERT_EQ(f.samples.size(), results[k].recorded.size());
        EXPECT_EQ(f.black, 4 * dual_plan(c, c.name).black_level);
    }

    // Before the merge, clipped bright rows keep their clip level, so
    // banding and grey balance are checked on the merged frames only.
    ASSERT_TRUE(fs.unmount());
    std::string report = fs.stdout_text();
    if (!contains(report, "Final blending...\n"))
        GTEST_SKIP() << "the reconstruction does not merge the exposures yet (no final blending): banding, "
                        "grey balance, the merged range, shadow noise and highlight recovery are not checked";

    for (size_t k = 0; k < results.size(); k++) {
        const dual_case& c = DUAL_CASES[k];
        SCOPED_TRACE(c.name);
        expect_no_banding(output_signal(results[k].frame, 4), c, {"grey+6", "grey+7", "grey+8", "grey+9", "grey+10"},
                          0.02, 1);
    }
    ASSERT_TRUE(fs.mount({"--dual-iso"}));
    for (const dual_case& c : DUAL_CASES)
        if (!c.green_blue) {
            SCOPED_TRACE(c.name);
            expect_greys_develop_grey(c.name, {"grey+7", "grey+9", "grey+11", "ground"});
        }

    for (size_t k = 0; k < results.size(); k++) {
        SCOPED_TRACE(DUAL_CASES[k].name);
        expect_merged(DUAL_CASES[k], results[k].recorded, results[k].frame);
    }
}

// The reconstruction's switches, set through the panel before each frame
// is first read: every one changes the result and keeps its properties.
struct switch_case {
    const char* name;
    int interpolation, no_alias_map, no_fullres, chroma_smooth;
};

const switch_case SWITCHES[] = {
    {"edge_directed", 0, 0, 0, 0}, {"mean23", 1, 0, 0, 0}, {"no_alias_map", 0, 1, 0, 0},
    {"no_fullres", 0, 0, 1, 0},    {"cs2x2", 0, 0, 0, 2},  {"cs3x3", 0, 0, 0, 3},
    {"cs5x5", 0, 0, 0, 5},
};

TEST_F(dual_iso_mount, every_switch_changes_the_merge_and_keeps_its_properties) {
    const dual_case& c = DUAL_CASES[0];
    for (const switch_case& s : SWITCHES) ASSERT_TRUE(fs.write_recording(dual_plan(c, s.name)));
    ASSERT_TRUE(fs.mount({"--dual-iso"}));
    std::vector<raw_frame> frames;
    for (const switch_case& s : SWITCHES) {
        char query[200];
        snprintf(query, sizeof query,
                 "/set_value?dual_iso=2&hdr_interpolation_method=%d&hdr_no_alias_map=%d&hdr_no_fullres=%d"
                 "&chroma_smooth=%d",
                 s.interpolation, s.no_alias_map, s.no_fullres, s.chroma_smooth);
        ASSERT_TRUE(contains(http_get_local(fs.port(), query), "\"success\": true")) << s.name;
        frames.push_back(open_frame(s.name));
    }
    std::vector<uint16_t> recorded = frame_samples(dual_plan(c, c.name), 1);
    ASSERT_TRUE(fs.unmount());
    if (frames[0].samples == recorded) GTEST_SKIP() << "the dual-ISO reconstruction is not built yet";
    std::string report = fs.stdout_text();
    if (!contains(report, "Final blending...\n"))
        GTEST_SKIP() << "the reconstruction does not merge the exposures yet (no final blending): its switches "
                        "are not checked";

    for (size_t k = 0; k < frames.size(); k++) {
        SCOPED_TRACE(SWITCHES[k].name);
        ASSERT_EQ(frames[k].samples.size(), recorded.size());
        if (k > 0) {
            EXPECT_NE(frames[k].samples, frames[0].samples) << "the switch changes nothing";
        }
        expect_no_banding(output_signal(frames[k], 4), c, {"grey+6", "grey+7", "grey+8", "grey+9", "grey+10"}, 0.02, 1);
        expect_merged(c, recorded, frames[k]);
    }
}

}  // namespace
