// The frame viewer in a real browser: a recording's page shows its frames,
// scrubs with the keys, compares a correction and fits a phone.
#include <string>

#include "krx_writer/scene_capture.h"
#include "support/browser_run.h"
#include "webgui/panel_http_client.h"

namespace {

using frame_viewer_browser = browser_test;

// The page is driven by a Node script in a process of its own, which prints its findings as one
// JSON report; the checks below only read fields of that report. json_field gives the raw JSON
// text of a value, so expected strings keep their quotes.
TEST_F(frame_viewer_browser, scrubs_with_the_keys_compares_a_correction_and_fits_a_phone) {
    krx_recording_plan plan;
    plan.path = "clip.KRX";
    plan.frame_count = 40;
    plan.width = 640;
    plan.height = 360;
    scene_capture shot;
    shot.read_noise = 3;
    plan.pixels = scene_content(plan, scene_chart(), shot);
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    // Set before the page is opened, so that there is one correction to compare: compare_buttons
    // below must list badpix and nothing else.
    ASSERT_EQ(http_get(fs.port(), "/set_value?badpix=1").status, 200);

    const std::string out_dir = std::string(KRXFS_TEST_OUTPUT_DIR) + "/frame_viewer_browser";
    const std::string url = "http://127.0.0.1:" + std::to_string(fs.port()) + "/clip.KRX";
    process_result r = run_process(
        {"node", std::string(KRXFS_SOURCE_DIR) + "/tests/browser/frame_viewer_browser.mjs", url, out_dir}, 240);
    ASSERT_EQ(r.status, 0) << r.out << r.err << "\n" << fs.stderr_text().substr(0, 4000);
    const std::string& report = r.out;

    EXPECT_EQ(json_field(report, "first_time_code"), "\"00:00:00:00\"") << report;
    // Half of the recording's 640 x 360 in both directions.
    EXPECT_EQ(json_field(report, "image_size"), "[320,180]") << report;
    EXPECT_EQ(json_field(report, "counts_rows"), "4") << report;
    EXPECT_NE(json_field(report, "facts").find("\"Camera\""), std::string::npos) << report;
    EXPECT_EQ(json_field(report, "after_three_right"), "\"00:00:00:03\"") << report;
    // The time codes count 25 frames to the second: a step of one second from frame 3 lands on
    // frame 28, which is 1 s and 3 frames.
    EXPECT_EQ(json_field(report, "after_shift_right"), "\"00:00:01:03\"") << report;
    // The last of 40 frames is number 39 = 25 + 14; a further step must stay there.
    EXPECT_EQ(json_field(report, "at_end"), "\"00:00:01:14\"") << report;
    EXPECT_EQ(json_field(report, "past_end"), "\"00:00:01:14\"") << report;
    EXPECT_EQ(json_field(report, "at_home"), "\"00:00:00:00\"") << report;
    EXPECT_EQ(json_field(report, "compare_buttons"), "[\"badpix\"]") << report;
    EXPECT_EQ(json_field(report, "without_pressed"), "\"true\"") << report;
    EXPECT_EQ(json_field(report, "phone_overflow"), "0") << report;
    EXPECT_EQ(json_field(report, "page_errors"), "[]") << report;
    EXPECT_TRUE(file_exists(out_dir + "/viewer_desktop.png"));
    EXPECT_TRUE(file_exists(out_dir + "/viewer_phone.png"));
}

}  // namespace
