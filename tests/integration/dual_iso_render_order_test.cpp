// The full dual-ISO reconstruction of a frame does not depend on what the
// mount rendered before it: two recordings of one black level and
// different white levels, read in both orders by fresh mounts, give the
// same bytes.
#include <optional>
#include <string>

#include "integration/dual_iso_scene.h"
#include "support/mount_fixture.h"

namespace {

constexpr uint16_t W = 640, H = 360;

// Bright enough that both exposures clip on the chart's top steps.
dual_scene clipping_scene(const char* name, int white) {
    dual_case c{name, 0, 3.0, false, 0};
    dual_scene s(c, name, W, H, 1);
    s.plan.white_level = white;
    s.shot.exposure = 4;
    s.plan.pixels = scene_content(s.plan, scene_chart(), s.shot);
    return s;
}

std::string frame_0(const char* name) { return std::string(name) + ".KRX/" + name + "_000000.dng"; }

TEST_F(mount_test, dual_iso_output_does_not_depend_on_the_frame_rendered_before) {
    const dual_scene scenes[] = {clipping_scene("high", 15000), clipping_scene("low", 12000)};
    for (const dual_scene& s : scenes) ASSERT_TRUE(fs.write_recording(s.plan));
    // mean23 gives a clipped neighbour's value back through the tables:
    // there the white level's round trip shows.
    for (const char* interpolation : {"--amaze-edge", "--mean23"}) {
        SCOPED_TRACE(interpolation);
        std::optional<std::string> bytes[2][2];  // [order][recording]
        for (int order = 0; order < 2; order++) {
            ASSERT_TRUE(fs.mount({"--dual-iso", interpolation}));
            for (int k = 0; k < 2; k++) {
                const int which = order == 0 ? k : 1 - k;
                bytes[order][which] = fs.read_file(frame_0(which == 0 ? "high" : "low"));
            }
            EXPECT_NE(fs.stdout_text().find("Final blending..."), std::string::npos) << "reconstructed";
            ASSERT_TRUE(fs.unmount());
        }
        for (int k = 0; k < 2; k++) {
            ASSERT_TRUE(bytes[0][k] && bytes[1][k]) << k;
            EXPECT_TRUE(*bytes[0][k] == *bytes[1][k]) << (k == 0 ? "high" : "low") << " white level";
        }
    }
}

}  // namespace
