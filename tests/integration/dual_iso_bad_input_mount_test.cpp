// Frames that are not what the dual-ISO modes expect, read through the
// mount with --dual-iso-preview and --dual-iso: no ISO gap, a gap of six
// stops, a fully clipped frame, an all-black frame and a scene with real
// horizontal stripes. Each comes back as a frame the decoders open, either
// unchanged or on the four-times scale without negative or wrapped values,
// and the file system stays up.
#include <algorithm>
#include <string>
#include <vector>

#include "integration/dual_iso_scene.h"
#include "support/mount_fixture.h"

namespace {

constexpr uint16_t W = 320, H = 192;

enum class expect { anything, all_clipped, all_black };

struct odd_case {
    const char* name;
    expect kind;
    bool preview;  // also a case for the preview (the gap of six stops is the reconstruction's)
};

const odd_case CASES[] = {
    {"gap0", expect::anything, true},       {"gap6", expect::anything, false},
    {"clipped", expect::all_clipped, true}, {"black", expect::all_black, true},
    {"stripes", expect::anything, true},
};

krx_recording_plan odd_plan(const odd_case& c) {
    krx_recording_plan p;
    p.path = std::string(c.name) + ".KRX";
    p.width = W;
    p.height = H;
    p.frame_count = 2;
    scene_capture shot;
    shot.dual_iso = true;
    std::string name = c.name;
    if (name == "gap0") shot.iso_gap_ev = 0;
    if (name == "gap6") shot.iso_gap_ev = 6;
    if (name == "clipped") shot.exposure = 1e4;
    if (name == "black") {
        shot.exposure = 1e-9;
        shot.read_noise = shot.bright_read_noise = 0;
    }
    p.pixels = scene_content(p, scene_chart(), shot);
    if (name == "stripes") {
        // Bands four rows high: bright and dark rows, but not in the pairs
        // of a dual-ISO frame.
        int black = p.black_level;
        p.pixels = [black](uint32_t, uint32_t x, uint32_t y) {
            return uint16_t(black + ((y / 4) % 2 ? 3000 : 300) + (x * 7 + y * 3) % 40);
        };
    }
    return p;
}

class dual_iso_bad_input_mount : public dual_iso_decoder_mount_test {
protected:
    void SetUp() override {
        dual_iso_decoder_mount_test::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const odd_case& c : CASES) ASSERT_TRUE(fs.write_recording(odd_plan(c)));
    }

    void expect_sane_frames(const std::string& mode) {
        ASSERT_TRUE(fs.mount({mode}));
        for (const odd_case& c : CASES) {
            if (mode == "--dual-iso-preview" && !c.preview) continue;
            SCOPED_TRACE(std::string(c.name) + " with " + mode);
            krx_recording_plan p = odd_plan(c);
            std::vector<uint16_t> recorded = frame_samples(p, 1);
            std::string name = std::string(c.name) + ".KRX/" + c.name + "_000001.dng";
            raw_frame f = open_raw(fs.mnt(name));
            ASSERT_EQ(f.samples.size(), recorded.size()) << "the decoder cannot open the frame";
            if (f.samples == recorded) {
                EXPECT_EQ(f.black, p.black_level);
                continue;
            }
            EXPECT_EQ(f.black, 4 * p.black_level);
            auto [lo, hi] = std::minmax_element(f.samples.begin(), f.samples.end());
            EXPECT_GE(*lo, 4 * p.black_level - 400) << "values below black: negative or wrapped";
            // Clipped highlights may come out a little above white: the
            // edge-directed interpolation's demosaic overshoots there.
            EXPECT_LE(*hi, 4 * p.white_level + 4 * p.white_level / 50);
            std::vector<uint16_t> sorted = f.samples;
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
            uint16_t median = sorted[sorted.size() / 2];
            if (c.kind == expect::all_clipped) {
                EXPECT_GT(median, 2 * (p.black_level + p.white_level));
            }
            if (c.kind == expect::all_black) {
                EXPECT_LE(*hi, 4 * p.black_level + 400);
            }
        }
        // Still up: the listing answers after all of them.
        EXPECT_TRUE(fs.list().has_value());
        EXPECT_TRUE(fs.unmount());
    }
};

TEST_F(dual_iso_bad_input_mount, preview_gives_sane_frames) { expect_sane_frames("--dual-iso-preview"); }

TEST_F(dual_iso_bad_input_mount, reconstruction_gives_sane_frames) { expect_sane_frames("--dual-iso"); }

}  // namespace
