// What a frame says about how it was shot, as exiftool reads it through the
// mount: a short shutter, a date across the end of a year, and the exact
// NTSC rate with its time code whether the rate comes from the command
// line or the panel.
#include <string>

#include "render/tiff_reader.h"
#include "support/loopback.h"
#include "support/mount_fixture.h"
#include "support/tool_runner.h"

namespace {

// One line per tag, values only.
std::string tags_of(const mounted_fs& fs, const std::string& frame, const std::string& tags) {
    return run_tool("exiftool -s -s -s " + tags + " '" + fs.mnt(frame) + "' 2>&1");
}

std::vector<uint32_t> time_code_bytes(const mounted_fs& fs, const std::string& frame) {
    std::optional<std::string> bytes = fs.read_file(frame);
    tiff_read_ifd ifd0;
    std::string error;
    if (!bytes || !read_tiff_ifd(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), 8, &ifd0, &error))
        return {};
    const tiff_read_entry* e = ifd0.find(51043);
    return e ? tiff_values(*e) : std::vector<uint32_t>{};
}

krx_recording_plan new_year_clip() {
    krx_recording_plan plan;
    plan.path = "clip.KRX";
    plan.frame_count = 10;
    plan.width = 16;
    plan.height = 8;
    plan.fps_numerator = 1;  // one frame a second: frame 8 is 8 s after the clock
    plan.fps_denominator = 1;
    plan.shutter_us = 125;
    plan.year = 116;
    plan.month = 11;
    plan.day = 31;
    plan.hour = 23;
    plan.minute = 59;
    plan.second = 55;
    return plan;
}

TEST_F(mount_test, frame_tags_say_what_was_shot) {
    if (!tool_available("exiftool")) GTEST_SKIP() << "no exiftool";
    ASSERT_TRUE(fs.write_recording(new_year_clip()));
    ASSERT_TRUE(fs.mount({"--fps=29.97"}));
    const std::string frame = "clip.KRX/clip_000008.dng";

    EXPECT_EQ(tags_of(fs, frame, "-ExposureTime -ModifyDate -FrameRate"), "1/8000\n2017:01:01 00:00:03\n29.97\n");
    const std::string check = run_tool("exiftool -validate -warning -a '" + fs.mnt(frame) + "' 2>&1");
    EXPECT_NE(check.find("Validate                        : OK"), std::string::npos) << check;
    std::string raw = tags_of(fs, frame, "-b -FrameRate");
    EXPECT_EQ(raw, "29.97002997") << "30000/1001 as written";
    EXPECT_EQ(tags_of(fs, frame, "-TimeCodes"), "00:00:00.08\n");

    ASSERT_NE(http_get_local(fs.port(), "/set_value?fps=59.94").find("\"success\": true"), std::string::npos);
    EXPECT_EQ(tags_of(fs, frame, "-FrameRate"), "59.94\n");
    EXPECT_EQ(tags_of(fs, frame, "-b -FrameRate"), "59.94005994");
    // Frames 8 and 9 are one pair: one address, the second with the pair flag.
    EXPECT_EQ(tags_of(fs, frame, "-TimeCodes"), "00:00:00.04\n");
    EXPECT_EQ(tags_of(fs, "clip.KRX/clip_000009.dng", "-TimeCodes"), "00:00:00.04\n");
    EXPECT_EQ(time_code_bytes(fs, frame), (std::vector<uint32_t>{0x44, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(time_code_bytes(fs, "clip.KRX/clip_000009.dng"), (std::vector<uint32_t>{0x44, 0x80, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
