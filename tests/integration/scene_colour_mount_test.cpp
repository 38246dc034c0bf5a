// The writer's chart opened by real raw developers through the mount: its
// grey steps develop grey (equal red, green and blue) for every camera and
// white balance the header can declare, and its colours keep their hue.
#include <string>
#include <vector>

#include "integration/decoded_image.h"
#include "krx_writer/scene_capture.h"
#include "support/mount_fixture.h"

namespace {

constexpr uint16_t W = 384, H = 256;

struct colour_case {
    const char* name;
    const char* camera;
    uint32_t wb_preset, kelvin;
    uint32_t gains[3];  // preset 6
};

const colour_case cases[] = {
    {"daylight", "Canon EOS 5D Mark III", 1, 0, {}},
    {"tungsten", "Canon EOS 5D Mark III", 3, 0, {}},
    {"kelvin", "Canon EOS 7D", 0, 4300, {}},
    {"shade", "Canon EOS 600D", 8, 0, {}},
    {"custom", "Canon EOS 5D Mark II", 6, 0, {1100, 2000, 1500}},
    {"unknown", "Canon EOS R", 1, 0, {}},
};

class scene_colour_mount : public mount_test {
protected:
    void SetUp() override {
        mount_test::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"dcraw", "dcraw_emu"})
            if (!tool_available(tool)) GTEST_SKIP() << tool << " is not installed";
        for (const colour_case& c : cases) {
            krx_recording_plan p;
            p.path = std::string(c.name) + ".KRX";
            p.width = W;
            p.height = H;
            p.frame_count = 1;
            p.camera_name = c.camera;
            p.wb_preset = c.wb_preset;
            p.color_temp = c.kelvin;
            p.custom_gain_r = c.gains[0];
            p.custom_gain_g = c.gains[1];
            p.custom_gain_b = c.gains[2];
            scene_capture shot;
            shot.read_noise = 2;
            p.pixels = scene_content(p, scene_chart(), shot);
            ASSERT_TRUE(fs.write_recording(p));
        }
        ASSERT_TRUE(fs.mount());
    }
    std::string frame(const colour_case& c) { return fs.mnt(std::string(c.name) + ".KRX/" + c.name + "_000000.dng"); }
};

TEST_F(scene_colour_mount, grey_develops_grey_and_colours_keep_their_hue) {
    std::vector<chart_patch> patches = chart_patches(scene_chart(), W, H);
    for (const colour_case& c : cases)
        for (developer d : {developer::dcraw, developer::libraw}) {
            SCOPED_TRACE(testing::Message() << c.name << " in " << developer_name(d));
            rgb_image img = develop(d, frame(c), fs.root());
            ASSERT_EQ(img.width, W);
            ASSERT_EQ(img.height, H);
            // Steps with a clean signal and below the brightest, which may
            // reach the developer's clipping point in a channel.
            for (const char* step : {"grey+7", "grey+9", "grey+11", "neutral", "ground"}) {
                rgb_mean m = patch_mean(img, *find_patch(patches, step));
                ASSERT_GT(m.g, 100) << step;
                EXPECT_NEAR(m.r / m.g, 1, 0.03) << step;
                EXPECT_NEAR(m.b / m.g, 1, 0.03) << step;
            }
            // One stop of scene brightness is one stop of developed level.
            rgb_mean lo = patch_mean(img, *find_patch(patches, "grey+8"));
            rgb_mean hi = patch_mean(img, *find_patch(patches, "grey+9"));
            EXPECT_NEAR(hi.g / lo.g, 2, 0.1);
            rgb_mean red = patch_mean(img, *find_patch(patches, "red"));
            rgb_mean green = patch_mean(img, *find_patch(patches, "green"));
            rgb_mean blue = patch_mean(img, *find_patch(patches, "blue"));
            EXPECT_GT(red.r, 2 * red.g);
            EXPECT_GT(red.r, 2 * red.b);
            EXPECT_GT(green.g, 1.5 * green.r);
            EXPECT_GT(green.g, 1.5 * green.b);
            EXPECT_GT(blue.b, 2 * blue.r);
            EXPECT_GT(blue.b, 2 * blue.g);
        }
}

}  // namespace
