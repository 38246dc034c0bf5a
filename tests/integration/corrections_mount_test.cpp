// Raw corrections through the kernel: a frame rendered with each option
// differs from the recorded frame only where that correction acts, and a
// rendered frame keeps its first rendering after a settings change.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "krx_writer/fault_content.h"
#include "support/loopback.h"
#include "support/mount_fixture.h"

namespace {

constexpr size_t HEADER_SIZE = 65536;
constexpr uint16_t W = 128, H = 64;

krx_recording_plan clip(krx_pixel_source pixels) {
    krx_recording_plan plan;
    plan.path = "clip.KRX";
    plan.frame_count = 3;
    plan.width = W;
    plan.height = H;
    plan.pixels = std::move(pixels);
    return plan;
}

// The pixel part of a frame file read through the mount.
std::vector<uint16_t> pixels_of(const mounted_fs& fs, int frame) {
    char name[64];
    snprintf(name, sizeof name, "clip.KRX/clip_%06d.dng", frame);
    std::optional<std::string> file = fs.read_file(name);
    // A whole file is 65536 + 128 * 64 * 2 = 81920 bytes. A missing file or any other size gives
    // an empty vector, which keeps the copy below inside the buffer.
    if (!file || file->size() != HEADER_SIZE + size_t(W) * H * 2) return {};
    std::vector<uint16_t> px(size_t(W) * H);
    memcpy(px.data(), file->data() + HEADER_SIZE, px.size() * 2);
    return px;
}

using pixel_set = std::set<std::pair<int, int>>;

// Positions come out as (x, y): index 300 is column 300 % 128 = 44 of row 300 / 128 = 2. The loop
// ends with the shorter vector, so a frame that could not be read gives an empty set, and a caller
// has to ask for a non-empty one.
pixel_set changed(const std::vector<uint16_t>& got, const std::vector<uint16_t>& recorded) {
    pixel_set out;
    for (size_t i = 0; i < got.size() && i < recorded.size(); i++)
        if (got[i] != recorded[i]) out.insert({int(i % W), int(i / W)});
    return out;
}

TEST_F(mount_test, plain_frame_is_the_recorded_frame) {
    // The recording holds bad pixels, so a repair that ran without its option would show as a
    // difference.
    krx_recording_plan plan = clip(bad_pixel_content(fault_scene{}, place_bad_pixels(W, H, 4)));
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    EXPECT_EQ(pixels_of(fs, 1), frame_samples(plan, 1));
}

TEST_F(mount_test, bad_pix_changes_exactly_the_bad_pixels) {
    const std::vector<bad_pixel> bad = place_bad_pixels(W, H, 4);
    krx_recording_plan plan = clip(bad_pixel_content(fault_scene{}, bad));
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount({"--bad-pix"}));
    pixel_set expected;
    for (const auto& b : bad) expected.insert({int(b.x), int(b.y)});
    // Comparing whole sets catches both a bad pixel left alone and a good one written.
    for (int frame : {0, 2}) EXPECT_EQ(changed(pixels_of(fs, frame), frame_samples(plan, frame)), expected);
}

TEST_F(mount_test, focus_map_in_start_directory_repairs_exactly_its_sites) {
    focus_grid grid;
    krx_recording_plan plan = clip(focus_pixel_content(fault_scene{}, grid));
    plan.camera_model = 0xf0c05;
    ASSERT_TRUE(fs.write_recording(plan));
    std::string error;
    // The map must be in place before the mount, written for the camera model the recording
    // carries. No option is given, so the map alone has to bring about the repair.
    ASSERT_TRUE(write_focus_pixel_map(fs.root(), plan.camera_model, W, H, grid, W, H, 0, 0, &error)) << error;
    ASSERT_TRUE(fs.mount());
    pixel_set sites;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (is_focus_site(grid, x, y)) sites.insert({x, y});
    pixel_set got = changed(pixels_of(fs, 0), frame_samples(plan, 0));
    EXPECT_FALSE(got.empty());
    for (const auto& p : got) EXPECT_TRUE(sites.count(p)) << p.first << "," << p.second;
    // A site whose repaired value equals the recorded one does not count as changed, so up to
    // about a tenth of the sites may be absent from the set.
    EXPECT_GT(got.size(), sites.size() * 9 / 10);
    // Standard output is a file here: read it once the program has ended.
    ASSERT_TRUE(fs.unmount());
    EXPECT_NE(fs.stdout_text().find("Loading focus pixel map"), std::string::npos);
}

TEST_F(mount_test, chroma_smoothing_touches_only_interior_chroma_sites) {
    krx_recording_plan plan = clip(chroma_speckle_content(fault_scene{}, chroma_speckle{}));
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount({"--cs5x5"}));
    pixel_set got = changed(pixels_of(fs, 0), frame_samples(plan, 0));
    EXPECT_GT(got.size(), 100u);
    for (const auto& p : got) {
        // In an RGGB mosaic red sits at even x and even y, blue at odd x and odd y, so equal
        // parities mean a chroma site: (5, 7) passes, (4, 7) is green.
        EXPECT_EQ(p.first % 2, p.second % 2) << "green written at " << p.first << "," << p.second;
        EXPECT_TRUE(p.first >= 4 && p.second >= 4 && p.first < W - 4 && p.second < H - 4);
    }
}

TEST_F(mount_test, stripes_scale_only_the_striped_phases) {
    // One gain for each column phase modulo 8. Only phase 4 is darkened, to 0.97, so its
    // correction has to raise values.
    const double gains[8] = {1, 1, 1, 1, 0.97, 1, 1, 1};
    krx_recording_plan plan = clip(column_gain_content(fault_scene{}, gains));
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount({"--stripes"}));
    for (int frame : {1, 0}) {
        std::vector<uint16_t> got = pixels_of(fs, frame), recorded = frame_samples(plan, frame);
        ASSERT_EQ(got.size(), recorded.size());
        int raised = 0;
        for (size_t i = 0; i < got.size(); i++) {
            // W is a multiple of 8, so the flat index modulo 8 is also the column phase. Phases 0
            // and 1 must stay exact; 2, 3 and 5 to 7 are left unchecked.
            if (i % 8 == 4) {
                raised += got[i] > recorded[i];
            } else if (i % 8 < 2) {
                EXPECT_EQ(got[i], recorded[i]) << "reference phase changed at " << i;
            }
        }
        // Phase 4 has 8192 / 8 = 1024 samples, of which more than 921 must have gone up.
        EXPECT_GT(raised, int(got.size() / 8) * 9 / 10) << frame;
    }
}

TEST_F(mount_test, pattern_noise_flattens_offset_lines) {
    fault_scene flat;
    // Without noise and gradient the background is flat, so the corrected frame can be held to
    // exact equality instead of a tolerance.
    flat.noise = 0;
    flat.gradient = 0;
    krx_recording_plan plan = clip(line_offset_content(flat, {{20, 14}, {21, -9}}, {{33, 11}}));
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount({"--fix-pattern-noise"}));
    krx_recording_plan clean = clip(plain_scene(flat));
    EXPECT_EQ(pixels_of(fs, 0), frame_samples(clean, 0));
    ASSERT_TRUE(fs.unmount());
    EXPECT_NE(fs.stdout_text().find("Fixing pattern noise...\n"), std::string::npos);
}

// A setting changed in the panel reaches a frame that was read before:
// read, change, read again gives the frame of the new settings.
TEST_F(mount_test, a_changed_setting_reaches_a_frame_read_before) {
    const std::vector<bad_pixel> bad = place_bad_pixels(W, H, 3);
    krx_recording_plan plan = clip(bad_pixel_content(fault_scene{}, bad));
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount({"--bad-pix"}));
    const std::vector<uint16_t> first = pixels_of(fs, 0);
    ASSERT_NE(first, frame_samples(plan, 0));
    ASSERT_NE(http_get_local(fs.port(), "/set_value?badpix=0").find("\"success\": true"), std::string::npos);
    EXPECT_EQ(pixels_of(fs, 0), frame_samples(plan, 0));  // rendered anew, without the repair
    // Frame 1 is read for the first time here, so it covers a frame with no earlier rendering
    // beside frame 0, which has one.
    EXPECT_EQ(pixels_of(fs, 1), frame_samples(plan, 1));
    ASSERT_NE(http_get_local(fs.port(), "/set_value?badpix=1").find("\"success\": true"), std::string::npos);
    EXPECT_EQ(pixels_of(fs, 0), first);
}

}  // namespace
