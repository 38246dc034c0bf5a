// A recording of more than a million frames: the listing names frame
// 1,000,000 with seven digits, and that name opens frame 1,000,000, not
// frame 0 (whose name ends in the same six digits).
#include <cstring>
#include <string>

#include "support/mount_fixture.h"

namespace {

constexpr uint32_t FRAMES = 1000002;

uint16_t sample(uint32_t frame, uint32_t x, uint32_t y) { return uint16_t(2048 + (frame * 7 + x * 3 + y) % 12000); }

TEST_F(mount_test, a_name_past_999999_opens_its_own_frame) {
    krx_recording_plan plan;
    plan.path = "long.KRX";
    plan.frame_count = FRAMES;
    plan.width = 8;
    plan.height = 2;
    plan.pixels = sample;
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    for (uint32_t frame : {0u, 999999u, 1000000u, 1000001u}) {
        char name[64];
        std::snprintf(name, sizeof name, "long.KRX/long_%06u.dng", frame);
        SCOPED_TRACE(name);
        std::optional<std::string> dng = fs.read_file(name);
        ASSERT_TRUE(dng);
        ASSERT_EQ(65536u + 8 * 2 * 2, dng->size());
        for (uint32_t y = 0; y < 2; y++)
            for (uint32_t x = 0; x < 8; x++) {
                uint16_t got;
                std::memcpy(&got, dng->data() + 65536 + (y * 8 + x) * 2, 2);
                EXPECT_EQ(sample(frame, x, y), got) << x << "," << y;
            }
    }
    EXPECT_FALSE(fs.read_file("long.KRX/long_1000002.dng")) << "one past the last frame";
}

}  // namespace
