// Frames the reconstruction cannot tell the exposures of, read through the
// mount with --dual-iso: too small, random noise, black, half clipped and
// half black. Each comes back exactly as recorded, and the log says why in one line of the reconstruction's own.
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "integration/dual_iso_scene.h"
#include "render/dng_writer.h"
#include "support/mount_fixture.h"

namespace {

struct refusal_case {
    const char* name;
    uint16_t width, height;
    const char* reason;  // part of the log line
};

const refusal_case CASES[] = {
    {"wide64x32", 64, 32, "too small"},
    {"wide100x20", 100, 20, "too small"},
    {"tall20x100", 20, 100, "too small"},
    {"noise", 320, 192, "cannot be told apart"},
    {"black", 320, 192, "black or clipped"},
    {"half_clipped", 320, 192, "black or clipped"},
};

krx_recording_plan refusal_plan(const refusal_case& c) {
    krx_recording_plan p;
    p.path = std::string(c.name) + ".KRX";
    p.width = c.width;
    p.height = c.height;
    p.frame_count = 2;
    scene_capture shot;
    shot.dual_iso = true;
    p.pixels = scene_content(p, scene_chart(), shot);
    const std::string name = c.name;
    const int black = p.black_level, white = p.white_level;
    if (name == "noise")
        p.pixels = [black, white](uint32_t frame, uint32_t x, uint32_t y) {
            std::minstd_rand r(frame * 1000003u + y * 4099u + x);
            return uint16_t(black + r() % uint32_t(white - black));
        };
    if (name == "black")
        p.pixels = [black](uint32_t, uint32_t x, uint32_t y) { return uint16_t(black - 3 + (x * 7 + y * 13) % 7); };
    if (name == "half_clipped")
        p.pixels = [black, white, &c](uint32_t, uint32_t x, uint32_t y) {
            return uint16_t(x < c.width / 2u ? white : black - 3 + (x * 7 + y * 13) % 7);
        };
    return p;
}

class dual_iso_refusal_mount : public mount_test {};

TEST_F(dual_iso_refusal_mount, frames_it_cannot_classify_come_back_as_recorded_with_a_reason) {
    for (const refusal_case& c : CASES) ASSERT_TRUE(fs.write_recording(refusal_plan(c)));
    ASSERT_TRUE(fs.mount({"--dual-iso"}));
    for (const refusal_case& c : CASES) {
        SCOPED_TRACE(c.name);
        krx_recording_plan p = refusal_plan(c);
        std::string before = fs.stderr_text();
        // The samples after the header as stored; decoders refuse the
        // smallest frames, so the file is read as it is.
        std::optional<std::string> dng = fs.read_file(std::string(c.name) + ".KRX/" + c.name + "_000001.dng");
        ASSERT_TRUE(dng.has_value());
        std::vector<uint16_t> samples(size_t(c.width) * c.height);
        ASSERT_EQ(dng->size(), DNG_HEADER_BYTES + samples.size() * 2);
        memcpy(samples.data(), dng->data() + DNG_HEADER_BYTES, samples.size() * 2);
        EXPECT_EQ(samples, frame_samples(p, 1)) << "the frame is changed";
        std::string log = fs.stderr_text().substr(before.size());
        EXPECT_TRUE(contains(log, "dual_iso_reconstruct: ") && contains(log, c.reason)) << log;
    }
    EXPECT_TRUE(fs.unmount());
}

}  // namespace
