// Dual-ISO recordings of a chart of known radiance, read through the mount
// with --dual-iso-preview and --dual-iso and opened with real raw decoders:
// the line groups of the result agree on flat areas, levels are four times
// the recorded ones, greys develop grey, and the full merge follows the true
// radiance over more stops than either exposure, with less shadow noise
// than the dark rows and the clipped bright rows recovered. A frame that
// comes back unchanged, or a step that does not report, fails.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "integration/decoded_image.h"
#include "integration/dual_iso_scene.h"
#include "support/loopback.h"
#include "support/mount_fixture.h"

namespace {

// The preview's line-pattern fit wants many samples (it runs over the raw
// values up to the count of samples it took): a 720p frame. The merge is
// measured on a smaller one.
constexpr uint16_t PREVIEW_W = 1280, PREVIEW_H = 720;
constexpr uint16_t MERGE_W = 640, MERGE_H = 360;

std::string frame_name(const std::string& recording, int frame) {
    char digits[16];
    snprintf(digits, sizeof digits, "_%06d.dng", frame);
    return recording + ".KRX/" + recording + digits;
}

// The chart's smooth areas: the gradient band and the inside of the flat
// patches, away from the frame's edges and from the bands' borders.
struct smooth_area {
    uint32_t width, gradient_end;
    std::vector<chart_patch> patches;
    explicit smooth_area(const dual_scene& s) : width(s.width), gradient_end(s.patch("grey-2").y0) {
        for (const chart_patch& p : s.patches)
            if (p.name.compare(0, 4, "grey") == 0 || p.name == "shadow") patches.push_back(p);
    }
    bool operator()(size_t i) const {
        uint32_t x = uint32_t(i % width), y = uint32_t(i / width);
        if (x < 4 || x + 4 >= width) return false;
        if (y >= 4 && y + 5 < gradient_end) return true;
        for (const chart_patch& p : patches)
            if (x >= p.x0 + 4 && x + 4 < p.x1 && y >= p.y0 + 4 && y + 4 < p.y1) return true;
        return false;
    }
};

// What comes back for one frame: the samples the recording stores and the
// frame a decoder reads through the mount.
struct result {
    std::vector<uint16_t> recorded;
    raw_frame frame;
};

class dual_iso_mount : public dual_iso_decoder_mount_test {
protected:
    // One recording per case (or per name), written below the source directory.
    void write_scenes(const std::vector<dual_scene>& scenes) {
        for (const dual_scene& s : scenes) ASSERT_TRUE(fs.write_recording(s.plan));
    }
    static std::vector<dual_scene> all_cases(uint16_t w, uint16_t h) {
        std::vector<dual_scene> out;
        for (const dual_case& c : DUAL_CASES) out.emplace_back(c, c.name, w, h);
        return out;
    }
    static std::string recording(const dual_scene& s) { return s.plan.path.substr(0, s.plan.path.size() - 4); }

    // Frame 1 of a scene, as recorded and as the decoders see it.
    result read_frame_1(const dual_scene& s) {
        return {frame_samples(s.plan, 1), open_raw(fs.mnt(frame_name(recording(s), 1)))};
    }

    // Line-group banding on grey steps that neither exposure clips nor
    // buries in noise: within `relative` of the level plus `absolute` raw
    // units (14-bit, the dark rows' scale).
    void expect_no_banding(const std::vector<double>& signal, const dual_scene& s,
                           const std::vector<std::string>& steps, double relative, double absolute) {
        for (const std::string& step : steps)
            EXPECT_EQ(line_group_banding(signal, s, s.patch(step), relative, absolute), "");
    }

    // Where the bright rows clipped and the dark rows did not, the result
    // follows the true signal.
    void expect_clipped_rows_recovered(const std::vector<double>& signal, const dual_scene& s,
                                       const std::vector<uint16_t>& recorded) {
        std::vector<double> error;
        double sum_o = 0, sum_s = 0;
        int white = s.plan.white_level, range = s.plan.white_level - s.plan.black_level;
        for (size_t i = 0; i < s.truth.size(); i++) {
            uint32_t x = uint32_t(i % s.width), y = uint32_t(i / s.width);
            if (x < 4 || x + 4 >= s.width || y < 4 || y + 4 >= s.height || !row_is_bright(s.shot, y)) continue;
            if (recorded[i] < white || s.truth[i] > 0.8 * range) continue;
            error.push_back(std::fabs(signal[i] / s.truth[i] - 1));
            sum_o += signal[i];
            sum_s += s.truth[i];
        }
        ASSERT_GT(error.size(), 300u) << "the chart should clip many bright photosites";
        EXPECT_NEAR(sum_o / sum_s, 1, 0.1);
        std::sort(error.begin(), error.end());
        EXPECT_LT(error[error.size() / 2], 0.1) << "median error of the recovered photosites";
        EXPECT_LT(error[error.size() * 9 / 10], 0.25) << "90th percentile";
    }

    void expect_greys_develop_grey(const dual_scene& s, std::initializer_list<const char*> steps) {
        rgb_image img = develop(developer::dcraw, fs.mnt(frame_name(recording(s), 1)), fs.root());
        ASSERT_EQ(img.width, s.width);
        for (const char* step : steps) {
            rgb_mean m = patch_mean(img, s.patch(step), 4);
            EXPECT_NEAR(m.r / m.g, 1, 0.05) << step;
            EXPECT_NEAR(m.b / m.g, 1, 0.05) << step;
        }
    }

    // The merge of both exposures against the truth: more stops followed
    // than either exposure alone covers, less shadow noise than the dark
    // rows, and the clipped bright rows recovered.
    void expect_merged(const dual_scene& s, const result& r) {
        std::vector<double> merged = output_signal(r.frame, 4);
        std::vector<double> dark_rows = exposure_signal(s, r.recorded, false);
        smooth_area smooth(s);

        std::vector<int> dark = stops_followed(dark_rows, s.truth, smooth);
        std::vector<int> bright = stops_followed(exposure_signal(s, r.recorded, true), s.truth, smooth);
        std::vector<int> both = stops_followed(merged, s.truth, smooth);
        EXPECT_GT(both.size(), std::max(dark.size(), bright.size()))
            << "stops followed: merged " << list_of(both) << ", dark rows " << list_of(dark) << ", bright rows "
            << list_of(bright);
        // The merge keeps the top of the dark rows and the bottom of the bright ones.
        if (!dark.empty() && !bright.empty() && !both.empty()) {
            EXPECT_LE(both.front(), bright.front() + 1) << list_of(both) << " against " << list_of(bright);
            EXPECT_GE(both.back(), dark.back() - 1) << list_of(both) << " against " << list_of(dark);
        }

        auto every = [](uint32_t, uint32_t) { return true; };
        sample_stats dark_noise = stats_of(patch_values(dark_rows, s.width, s.patch("shadow"), 4, every));
        sample_stats merged_noise = stats_of(patch_values(merged, s.width, s.patch("shadow"), 4, every));
        EXPECT_LT(merged_noise.sd, 0.6 * dark_noise.sd) << "shadow noise of the merge against the dark rows";

        expect_clipped_rows_recovered(merged, s, r.recorded);
    }
};

TEST_F(dual_iso_mount, preview_gives_one_exposure_without_banding_at_four_times_the_levels) {
    // The preview takes every frame for one that starts with a red-green
    // row; frames that start green-blue are the reconstruction's.
    std::vector<dual_scene> scenes;
    for (const dual_case& c : DUAL_CASES)
        if (!c.green_blue) scenes.emplace_back(c, c.name, PREVIEW_W, PREVIEW_H);
    write_scenes(scenes);
    ASSERT_TRUE(fs.mount({"--dual-iso-preview"}));
    for (const dual_scene& s : scenes) {
        SCOPED_TRACE(s.c.name);
        result r = read_frame_1(s);
        ASSERT_EQ(r.frame.samples.size(), r.recorded.size());
        ASSERT_NE(r.frame.samples, r.recorded) << "the dual-ISO preview leaves the frame unchanged";
        EXPECT_EQ(r.frame.black, 4 * s.plan.black_level);
        std::vector<double> signal = output_signal(r.frame, 4);
        expect_no_banding(signal, s, {"grey+8", "grey+9", "grey+10", "grey+11"}, 0.02, 0.5);
        expect_clipped_rows_recovered(signal, s, r.recorded);
        expect_greys_develop_grey(s, {"grey+9", "grey+11", "ground"});
    }
}

TEST_F(dual_iso_mount, reconstruction_merges_both_exposures_into_more_stops) {
    std::vector<dual_scene> scenes = all_cases(MERGE_W, MERGE_H);
    write_scenes(scenes);
    ASSERT_TRUE(fs.mount({"--dual-iso"}));
    std::vector<result> results;
    for (const dual_scene& s : scenes) results.push_back(read_frame_1(s));
    ASSERT_TRUE(fs.unmount());
    std::string report = fs.stdout_text();
    for (const char* step : {"Edge-directed interpolation...\n", "Final blending...\n"})
        EXPECT_TRUE(contains(report, step)) << "the reconstruction did not report " << step;

    for (size_t k = 0; k < scenes.size(); k++) {
        SCOPED_TRACE(scenes[k].c.name);
        ASSERT_EQ(results[k].frame.samples.size(), results[k].recorded.size());
        ASSERT_NE(results[k].frame.samples, results[k].recorded) << "the reconstruction leaves the frame unchanged";
        EXPECT_EQ(results[k].frame.black, 4 * scenes[k].plan.black_level);
    }

    // Where the merge keeps each row's own exposure, what is left of the
    // black offset estimate stays: a few raw units.
    for (size_t k = 0; k < scenes.size(); k++) {
        SCOPED_TRACE(scenes[k].c.name);
        expect_no_banding(output_signal(results[k].frame, 4), scenes[k], {"grey+6", "grey+7", "grey+8", "grey+9", "grey+10"},
                          0.02, 3);
        expect_merged(scenes[k], results[k]);
    }
    // Developed from the merged frames, which the cache of a new mount renders again.
    ASSERT_TRUE(fs.mount({"--dual-iso"}));
    for (const dual_scene& s : scenes) {
        SCOPED_TRACE(s.c.name);
        expect_greys_develop_grey(s, {"grey+7", "grey+9", "grey+11", "ground"});
    }
}

// The reconstruction's switches: every one changes the result and keeps
// its properties. Each runs in a mount of its own, so that its report shows
// the steps it ran.
struct switch_case {
    const char* name;
    std::vector<std::string> options;
    bool no_fullres;                    // settable through the panel only
    std::vector<std::string> reported;  // the steps it needs
};

const std::string EDGE = "Edge-directed interpolation...\n", MEAN23 = "Interpolation   : mean23\n",
                  FINAL = "Final blending...\n", ALIAS = "Building alias map...\n",
                  SMOOTH = "Chroma smoothing...\n";

const switch_case SWITCHES[] = {
    {"edge_directed", {}, false, {EDGE, ALIAS, FINAL}},
    {"mean23", {"--mean23"}, false, {MEAN23, ALIAS, FINAL}},
    {"no_alias_map", {"--no-alias-map"}, false, {EDGE, FINAL}},
    {"no_fullres", {}, true, {EDGE, ALIAS, FINAL}},
    {"cs2x2", {"--cs2x2"}, false, {EDGE, SMOOTH, ALIAS, FINAL}},
    {"cs3x3", {"--cs3x3"}, false, {EDGE, SMOOTH, ALIAS, FINAL}},
    {"cs5x5", {"--cs5x5"}, false, {EDGE, SMOOTH, ALIAS, FINAL}},
};

TEST_F(dual_iso_mount, every_switch_changes_the_merge_and_keeps_its_properties) {
    dual_scene scene(DUAL_CASES[0], "take", MERGE_W, MERGE_H);
    ASSERT_TRUE(fs.write_recording(scene.plan));
    std::vector<result> results;
    for (const switch_case& sw : SWITCHES) {
        SCOPED_TRACE(sw.name);
        std::vector<std::string> options = sw.options;
        options.insert(options.begin(), "--dual-iso");
        ASSERT_TRUE(fs.mount(options));
        if (sw.no_fullres) {
            ASSERT_TRUE(contains(http_get_local(fs.port(), "/set_value?hdr_no_fullres=1"), "\"success\": true"));
        }
        results.push_back(read_frame_1(scene));
        ASSERT_TRUE(fs.unmount());
        std::string report = fs.stdout_text();
        for (const std::string& line : sw.reported) EXPECT_TRUE(contains(report, line)) << "not reported: " << line;
        if (sw.no_fullres) {
            EXPECT_FALSE(contains(report, "Full-res reconstruction...\n"));
        }
    }

    for (size_t k = 0; k < results.size(); k++) {
        SCOPED_TRACE(SWITCHES[k].name);
        ASSERT_EQ(results[k].frame.samples.size(), results[k].recorded.size());
        if (k > 0) {
            EXPECT_NE(results[k].frame.samples, results[0].frame.samples) << "the switch changes nothing";
        }
        expect_no_banding(output_signal(results[k].frame, 4), scene, {"grey+6", "grey+7", "grey+8", "grey+9", "grey+10"},
                          0.02, 3);
        expect_merged(scene, results[k]);
    }
}

}  // namespace
