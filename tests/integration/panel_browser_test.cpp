// The control panel of a mounted demo folder in a real headless browser:
// rows fill in, previews load, a setting changed on the page applies to the
// frames the mount renders afterwards (seen through exiftool), a missing
// folder shows its 404 page.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "support/browser_run.h"
#include "webgui/panel_http_client.h"

namespace {

// The frame rate a decoder reads from a DNG file.
std::string frame_rate_of(const std::string& dng_bytes, const std::string& scratch) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before exiftool opens it. Opening it again truncates it, so one scratch path serves
    // every call in turn.
    std::ofstream(scratch, std::ios::binary) << dng_bytes;
    // Three -s options make exiftool print the bare value without a tag name, so once the newline
    // is stripped the result compares directly with text such as "25".
    process_result r = run_process({"exiftool", "-s", "-s", "-s", "-FrameRate", scratch}, 60);
    std::string out = r.out;
    out.erase(std::remove(out.begin(), out.end(), '\n'), out.end());
    return out;
}

// Adds exiftool to what the browser fixture needs; where it is not installed the tests are
// skipped, not failed.
class panel_browser : public browser_test {
  protected:
    void SetUp() override {
        browser_test::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function only, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        if (run_process({"sh", "-c", "command -v exiftool"}, 10).status != 0) GTEST_SKIP() << "no exiftool";
    }
};

// The recordings are written before the mount. One frame is read through the mount as a baseline,
// then a node script drives the page and prints a report. The checks on that report come first;
// the last ones ask the panel and the mount directly, so a change that showed only on the page
// would fail.
TEST_F(panel_browser, rows_previews_and_a_setting_change_through_the_page) {
    for (const char* name : {"A001.KRX", "B002.KRX", "trip/C003.KRX"}) {
        krx_recording_plan plan;
        plan.path = name;
        plan.frame_count = 12;
        plan.width = 128;
        plan.height = 64;
        // 25000 / 1000 gives the 25 frames per second that the baseline read expects.
        plan.fps_numerator = 25000;
        plan.fps_denominator = 1000;
        ASSERT_TRUE(fs.write_recording(plan));
    }
    // Clips whose name, length, size and date sort apart.
    const struct {
        // Each column sorts these rows differently: by name a, b, c; by frames b (6), c (24), a
        // (60); by width a (64), c (96), b (128); by date c, b, a. Sorting widths as text would
        // put 128 first, and sorting by day alone would put b first, so either mistake shows.
        const char* name;
        uint32_t frames;
        uint16_t width, height, month, day;
    } clips[] = {
        {"sorting/a_long.KRX", 60, 64, 32, 1, 19},
        {"sorting/b_short.KRX", 6, 128, 64, 1, 3},
        {"sorting/c_mid.KRX", 24, 96, 48, 0, 25},
    };
    for (const auto& c : clips) {
        krx_recording_plan plan;
        plan.path = c.name;
        plan.frame_count = c.frames;
        plan.width = c.width;
        plan.height = c.height;
        plan.month = c.month;
        plan.day = c.day;
        ASSERT_TRUE(fs.write_recording(plan));
    }
    // A recording cut inside its first frame's pixels: no preview can be made.
    krx_recording_plan cut;
    cut.path = "broken/cut.KRX";
    cut.frame_count = 1;
    ASSERT_TRUE(fs.write_recording(cut));
    // The first marker belongs to the first frame. The check after it matters because npos + 132
    // would wrap to 131 and cut the file at a meaningless place.
    const size_t first = read_text_file(fs.src(cut.path)).find("VIDF");
    ASSERT_NE(first, std::string::npos);
    ASSERT_EQ(truncate(fs.src(cut.path).c_str(), off_t(first + 32 + 100)), 0);
    ASSERT_TRUE(fs.mount());

    std::vector<std::string> frames;
    // The length test keeps size() - 4 from wrapping on short names. A listing that fails becomes
    // an empty list and is caught by the count check below.
    for (const std::string& n : fs.list("A001.KRX").value_or(std::vector<std::string>()))
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dng") == 0) frames.push_back(n);
    // Directory order is not guaranteed; sorting makes indexes 1 and 2 name the same frames on
    // every run, and these indexes are why at least three are required.
    std::sort(frames.begin(), frames.end());
    ASSERT_GE(frames.size(), 3u);
    const std::string scratch = fs.root() + "/frame.dng";
    // Reading this frame before the change gives any cache a chance to hold the old rendering,
    // which the last check of the test would then expose.
    std::optional<std::string> before = fs.read_file("A001.KRX/" + frames[1]);
    ASSERT_TRUE(before);
    EXPECT_EQ(frame_rate_of(*before, scratch), "25");

    const std::string out_dir = std::string(KRXFS_TEST_OUTPUT_DIR) + "/panel_browser";
    const std::string url = "http://127.0.0.1:" + std::to_string(fs.port()) + "/";
    process_result r = run_process(
        {"node", std::string(KRXFS_SOURCE_DIR) + "/tests/browser/panel_browser.mjs", url, out_dir}, 240);
    ASSERT_EQ(r.status, 0) << r.out << r.err << "\n" << fs.stderr_text().substr(0, 4000);
    const std::string& report = r.out;

    // Only A001 and B002 lie at the top of the mount; the recordings inside trip, sorting and
    // broken do not count here. Fields compare as raw JSON text, so strings keep their quotes and
    // numbers have none.
    EXPECT_EQ(json_field(report, "listed_recordings"), "2") << report;
    EXPECT_EQ(json_field(report, "recording_rows"), "2") << report;
    EXPECT_EQ(json_field(report, "cells_per_row"), "[14,14]") << report;
    EXPECT_EQ(json_field(report, "frames_column"), "[\"12\",\"12\"]") << report;
    EXPECT_EQ(json_field(report, "preview_requests_before_load"), "0") << report;
    // A quarter of each side: 128 x 64 becomes 32 x 16.
    EXPECT_NE(report.find("\"preview_sizes\":[[32,16],[32,16]]"), std::string::npos) << report;
    EXPECT_EQ(json_field(report, "fps_before"), "\"0\"") << report;
    EXPECT_EQ(json_field(report, "refused_text"), "\"fps: 5000 is out of range (0 to 1000)\"") << report;
    EXPECT_EQ(json_field(report, "refused_beside_field"), "\"fps: 5000 is out of range (0 to 1000)\"") << report;
    EXPECT_EQ(json_field(report, "cleared_note"), "\"Enter a number from 0 to 1000; nothing was saved.\"") << report;
    EXPECT_EQ(json_field(report, "cleared_status").find("Saved"), std::string::npos) << report;
    EXPECT_EQ(json_field(report, "broken_preview"),
              "\"No preview: the first frame's pixels are missing or shorter than its size\"")
        << report;
    EXPECT_EQ(json_field(report, "fps_after_reload"), "\"23.976\"") << report;
    EXPECT_EQ(json_field(report, "badpix_after_reload"), "\"1\"") << report;
    EXPECT_EQ(json_field(report, "recording_page_cells"), "13") << report;
    EXPECT_EQ(json_field(report, "missing_folder_status"), "404") << report;
    EXPECT_EQ(json_field(report, "missing_folder_title"), "\"Not found\"") << report;
    EXPECT_NE(report.find("\"missing_folder_names_it\":true"), std::string::npos) << report;
    EXPECT_EQ(json_field(report, "missing_folder_links_back"), "1") << report;
    EXPECT_TRUE(file_exists(out_dir + "/panel_missing_folder.png"));
    EXPECT_EQ(json_field(report, "phone_overflow"), "0") << report;
    EXPECT_EQ(json_field(report, "sorted_by_name"), "[\"a_long.KRX\",\"b_short.KRX\",\"c_mid.KRX\"]") << report;
    // Whole seconds plus leftover frames, at 25 per second: 60 frames are 2 seconds and 10 frames,
    // while 6 and 24 stay below one second.
    EXPECT_EQ(json_field(report, "durations"), "[\"00:00:02+10\",\"00:00:00+06\",\"00:00:00+24\"]") << report;
    EXPECT_EQ(json_field(report, "sorted_by_duration"), "[\"b_short.KRX\",\"c_mid.KRX\",\"a_long.KRX\"]") << report;
    EXPECT_EQ(json_field(report, "sorted_by_duration_down"), "[\"a_long.KRX\",\"c_mid.KRX\",\"b_short.KRX\"]")
        << report;
    EXPECT_EQ(json_field(report, "sorted_by_resolution"), "[\"a_long.KRX\",\"c_mid.KRX\",\"b_short.KRX\"]")
        << report;
    EXPECT_EQ(json_field(report, "sorted_by_date"), "[\"c_mid.KRX\",\"b_short.KRX\",\"a_long.KRX\"]") << report;
    EXPECT_EQ(json_field(report, "sort_mark"), "\"ascending\"") << report;
    EXPECT_EQ(json_field(report, "spinners_after_load"), "0") << report;
    EXPECT_EQ(json_field(report, "favicon"), "[200,\"image/svg+xml\"]") << report;
    EXPECT_EQ(json_field(report, "phone_heads"), "[\"Filename\",\"Preview\",\"Duration\"]") << report;
    EXPECT_EQ(json_field(report, "phone_cells"), "3") << report;
    EXPECT_NE(json_field(report, "phone_details").find("Resolution64 x 32"), std::string::npos) << report;
    EXPECT_EQ(json_field(report, "phone_sorting_overflow"), "0") << report;
    EXPECT_EQ(json_field(report, "page_errors"), "[]") << report;
    EXPECT_TRUE(file_exists(out_dir + "/panel_previews.png"));

    // The panel holds the new values, and a frame rendered now carries them.
    http_answer values = http_get(fs.port(), "/get_value");
    // The panel answers fps as a string with six decimals, unlike the 23.976 in the report, and
    // badpix as a bare number.
    EXPECT_NE(values.body.find("\"fps\": \"23.976000\""), std::string::npos) << values.body;
    EXPECT_NE(values.body.find("\"badpix\": 1"), std::string::npos) << values.body;
    std::optional<std::string> after = fs.read_file("A001.KRX/" + frames[2]);
    ASSERT_TRUE(after);
    EXPECT_EQ(frame_rate_of(*after, scratch), "23.976");
    // The frame read before the change is rendered anew with them too.
    EXPECT_EQ(frame_rate_of(*fs.read_file("A001.KRX/" + frames[1]), scratch), "23.976");
}

}  // namespace
