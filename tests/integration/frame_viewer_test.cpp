// The panel's frame viewer against what the mount serves: the developed
// chart is grey where the chart is grey, the histogram counts the DNG's own
// clipped samples, and a view without a correction differs from the view
// with it exactly when the correction changes the frame.
#include <turbojpeg.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "krx_writer/fault_content.h"
#include "krx_writer/scene_capture.h"
#include "support/mount_fixture.h"
#include "webgui/panel_http_client.h"

namespace {

// The default frame size of the charts. Both are even, so the half-size view is exactly 192 x 128.
constexpr uint16_t W = 384, H = 256;

// Rows lie packed without padding, three bytes to a pixel. The size stays 0 x 0 until a decode has
// succeeded, which is how callers notice a failure.
struct rgb8_image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Reads the header first to learn the size, then decodes into a buffer of that size. A failure in
// either step is not reported here but leaves width and height at 0, so the caller has to check
// them before using the pixels.
rgb8_image decode_jpeg(const std::string& jpeg) {
    rgb8_image out;
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, space = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (h && tjDecompressHeader3(h, bytes, jpeg.size(), &w, &ht, &sub, &space) == 0) {
        out.rgb.resize(size_t(w) * ht * 3);
        // The pitch of 0 tells TurboJPEG that rows are packed, width times 3 bytes, which matches
        // the buffer size above and the indexing in patch_mean.
        if (tjDecompress2(h, bytes, jpeg.size(), out.rgb.data(), w, 0, ht, TJPF_RGB, 0) == 0) {
            out.width = w;
            out.height = ht;
        }
    }
    if (h) tjDestroy(h);
    return out;
}

// Mean sRGB of a chart patch on a half-size view (each pixel a 2 x 2 cell),
// a few pixels in from its edges.
void patch_mean(const rgb8_image& img, const chart_patch& p, double mean[3]) {
    // Cleared first because the caller's array comes uninitialized and the loop only adds to it.
    mean[0] = mean[1] = mean[2] = 0;
    size_t n = 0;
    // Chart coordinates are those of the full frame, hence the halving. Two pixels are left out on
    // each side: a patch from 40 to 80 covers view pixels 20 to 39, and 22 to 37 are averaged. The
    // second bound keeps the index inside the image.
    for (uint32_t y = p.y0 / 2 + 2; y + 2 < p.y1 / 2 && int(y) < img.height; y++)
        for (uint32_t x = p.x0 / 2 + 2; x + 2 < p.x1 / 2 && int(x) < img.width; x++) {
            for (int k = 0; k < 3; k++) mean[k] += img.rgb[(size_t(y) * img.width + x) * 3 + k];
            n++;
        }
    // With no pixel counted the mean stays 0 instead of becoming a division by zero, and the
    // callers' brightness checks then fail.
    for (int k = 0; k < 3 && n; k++) mean[k] /= double(n);
}

// Collects the unsigned numbers that follow a key, in the order they appear in the text, whatever
// object they stand in. It matches exactly one space after the colon, and the name goes into the
// regular expression unescaped.
std::vector<uint64_t> json_numbers(const std::string& json, const std::string& name) {
    std::vector<uint64_t> out;
    std::regex field("\"" + name + "\": ([0-9]+)");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), field); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoull((*it)[1].str()));
    return out;
}

krx_recording_plan chart_plan(const std::string& name, scene_capture shot, uint16_t w = W, uint16_t h = H) {
    krx_recording_plan p;
    p.path = name + ".KRX";
    p.width = w;
    p.height = h;
    p.frame_count = 3;
    p.iso = 100;
    // Comes last because scene_content is handed the plan itself, with its size, frame count and
    // ISO filled in.
    p.pixels = scene_content(p, scene_chart(), shot);
    return p;
}

// Settings belong to the running mount and last until the next call, so each test case sets what
// it depends on. A failed ASSERT here marks the test as failed but returns only from this helper.
void set_values(const mounted_fs& fs, const std::string& query) {
    http_answer a = http_get(fs.port(), "/set_value?" + query);
    ASSERT_EQ(a.status, 200) << query << ": " << a.body;
}

TEST_F(mount_test, viewer_develops_the_chart_grey_in_every_mode) {
    scene_capture plain;
    plain.read_noise = 2;
    ASSERT_TRUE(fs.write_recording(chart_plan("plain", plain)));
    scene_capture dual;
    dual.dual_iso = true;
    dual.line_pattern = 0;
    // Three stops are a factor of 8, from ISO 100 to the 800 expected in the facts below.
    dual.iso_gap_ev = 3;
    dual.read_noise = 2;
    dual.bright_read_noise = 3;
    // Tall enough for the dual-ISO preview, which leaves small frames alone.
    constexpr uint16_t DW = 640, DH = 400;
    ASSERT_TRUE(fs.write_recording(chart_plan("dual", dual, DW, DH)));
    scene_capture dual_gb = dual;
    dual_gb.green_blue_first = true;
    ASSERT_TRUE(fs.write_recording(chart_plan("dualgb", dual_gb, DW, DH)));
    ASSERT_TRUE(fs.mount());

    struct view_case {
        const char* recording;
        const char* settings;
        uint16_t width, height;
        const char* white;  // the levels of the frame the view developed
    } cases[] = {
        {"plain", "dual_iso=0", W, H, "\"white\": 15000,"},
        {"dual", "dual_iso=1", DW, DH, "\"white\": 60000,"},
        {"dual", "dual_iso=2&hdr_interpolation_method=1", DW, DH, "\"white\": 60000,"},
        // Green-blue first: the view follows the phase the DNG declares.
        {"dualgb", "dual_iso=1", DW, DH, "\"cfa\": \"GBRG\""},
        {"dualgb", "dual_iso=2&hdr_interpolation_method=1", DW, DH, "\"cfa\": \"GBRG\""},
    };
    // The facts tell both ISOs of the dual-ISO recording, and one of the other.
    EXPECT_NE(http_get(fs.port(), "/view/dual.KRX/info.json").body.find("\"dual_iso\": {\"stops\": 3.0, \"iso\": [100, 800]}"),
              std::string::npos)
        << http_get(fs.port(), "/view/dual.KRX/info.json").body;
    EXPECT_EQ(http_get(fs.port(), "/view/plain.KRX/info.json").body.find("dual_iso"), std::string::npos);
    for (const view_case& c : cases) {
        SCOPED_TRACE(std::string(c.recording) + " with " + c.settings);
        set_values(fs, c.settings);
        const std::vector<chart_patch> patches = chart_patches(scene_chart(), c.width, c.height);
        http_answer a = http_get(fs.port(), std::string("/view/") + c.recording + ".KRX/1.jpg?ev=0");
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.headers["content-type"], "image/jpeg");
        const std::string facts = http_get(fs.port(), std::string("/view/") + c.recording + ".KRX/1.json").body;
        EXPECT_NE(facts.find(c.white), std::string::npos) << facts.substr(0, 200);
        const rgb8_image img = decode_jpeg(a.body);
        // A JPEG that failed to decode has width 0 and stops here, before its pixels are read.
        ASSERT_EQ(img.width, c.width / 2);
        ASSERT_EQ(img.height, c.height / 2);
        for (const char* step : {"grey+9", "grey+10", "grey+11", "grey+12", "neutral", "ground"}) {
            double m[3];
            patch_mean(img, *find_patch(patches, step), m);
            // Keeps the ratios below meaningful: in a very dark patch a single 8-bit step would
            // already exceed the tolerance of 3 percent.
            ASSERT_GT(m[1], 30) << step;
            // Grey means that red and blue match green: with green at 100, red may lie between 97
            // and 103.
            EXPECT_NEAR(m[0] / m[1], 1, 0.03) << step;
            EXPECT_NEAR(m[2] / m[1], 1, 0.03) << step;
        }
        // One stop of the view's exposure is one stop of linear light.
        double lo[3], hi[3];
        patch_mean(img, *find_patch(patches, "grey+10"), lo);
        patch_mean(decode_jpeg(http_get(fs.port(), std::string("/view/") + c.recording + ".KRX/1.jpg?ev=1").body),
                   *find_patch(patches, "grey+10"), hi);
        // Doubled light does not double the sRGB value: the curve raises it by about 2 to the
        // power 1/2.4, some 1.33 times, so the bound of 1.25 leaves room for it.
        EXPECT_GT(hi[1], lo[1] * 1.25);
    }
}

TEST_F(mount_test, viewer_histogram_counts_the_clipped_samples_of_the_dng) {
    scene_capture shot;
    shot.read_noise = 2;
    krx_recording_plan p = chart_plan("clip", shot);
    ASSERT_TRUE(fs.write_recording(p));
    ASSERT_TRUE(fs.mount());

    http_answer facts = http_get(fs.port(), "/view/clip.KRX/2.json");
    ASSERT_EQ(facts.status, 200) << facts.body;
    EXPECT_NE(facts.body.find("\"cfa\": \"RGGB\""), std::string::npos) << facts.body.substr(0, 200);
    const std::vector<uint64_t> clipped = json_numbers(facts.body, "clipped");
    const std::vector<uint64_t> at_black = json_numbers(facts.body, "at_black");
    // The facts carry one count for each of the four sites of the 2 x 2 colour cell; the
    // comparison below indexes all four.
    ASSERT_EQ(clipped.size(), 4u);
    ASSERT_EQ(at_black.size(), 4u);

    std::optional<std::string> dng = fs.read_file("clip.KRX/clip_000002.dng");
    ASSERT_TRUE(dng);
    // The samples are 16 bits each and start at byte 65536, so 384 x 256 of them end at 262144.
    // Checking the size first keeps the copies below inside the file.
    ASSERT_EQ(dng->size(), 65536 + size_t(W) * H * 2);
    uint64_t want_clipped[4] = {}, want_black[4] = {};
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            uint16_t v;
            std::memcpy(&v, dng->data() + 65536 + (size_t(y) * W + x) * 2, 2);
            // Numbers the sites row by row within the cell: for RGGB 0 is red, 1 and 2 are green,
            // 3 is blue. The sample at x = 5, y = 2 belongs to site 1.
            const int site = int((y & 1) * 2 + (x & 1));
            // Both limits are inclusive: a sample exactly at the white level counts as clipped,
            // and one exactly at the black level as black.
            if (v >= p.white_level) want_clipped[site]++;
            if (v <= p.black_level) want_black[site]++;
        }
    for (int site = 0; site < 4; site++) {
        EXPECT_EQ(clipped[size_t(site)], want_clipped[site]) << site;
        EXPECT_EQ(at_black[size_t(site)], want_black[site]) << site;
    }
    // Without a clipped sample the comparison above could pass with nothing but zeros.
    EXPECT_GT(want_clipped[1], 0u);  // the chart's highlight clips
}

// The view without a correction is the frame rendered with that setting
// off: it differs from the normal view exactly when the DNG differs.
TEST_F(mount_test, viewer_without_a_correction_differs_exactly_when_the_correction_changes_the_frame) {
    fault_scene scene;
    krx_recording_plan p;
    p.path = "faults.KRX";
    p.width = W;
    p.height = H;
    p.frame_count = 2;
    p.pixels = bad_pixel_content(scene, place_bad_pixels(W, H, 20));
    ASSERT_TRUE(fs.write_recording(p));
    ASSERT_TRUE(fs.mount());

    struct switch_case {
        const char* key;
        const char* on;
    } cases[] = {{"badpix", "1"}, {"deflicker", "3000"}, {"chroma_smooth", "3"}, {"stripes", "1"},
                 {"fix_pattern_noise", "1"}};
    for (const switch_case& c : cases) {
        SCOPED_TRACE(c.key);
        // All five corrections go off before each case, so that the two reads differ by the one
        // under test alone.
        set_values(fs, std::string("badpix=0&deflicker=0&chroma_smooth=0&stripes=0&fix_pattern_noise=0"));
        const std::optional<std::string> off = fs.read_file("faults.KRX/faults_000001.dng");
        set_values(fs, std::string(c.key) + "=" + c.on);
        // The same path as before, read again after the change: it must show the new setting, not
        // the earlier bytes.
        const std::optional<std::string> on = fs.read_file("faults.KRX/faults_000001.dng");
        ASSERT_TRUE(off && on);
        const std::string with = http_get(fs.port(), "/view/faults.KRX/1.jpg?size=full").body;
        const std::string without =
            http_get(fs.port(), std::string("/view/faults.KRX/1.jpg?size=full&without=") + c.key).body;
        ASSERT_FALSE(with.empty());
        // Holds in both directions: a correction that leaves this frame's DNG alone must leave the
        // JPEG identical byte for byte, and one that changes it must show in the view.
        EXPECT_EQ(without != with, *on != *off);
        // Without it, the view is that of the frame rendered with it off.
        set_values(fs, std::string(c.key) + "=0");
        EXPECT_EQ(http_get(fs.port(), "/view/faults.KRX/1.jpg?size=full").body, without);
    }
    // An unknown correction name is answered with an error rather than with the normal view.
    EXPECT_EQ(http_get(fs.port(), "/view/faults.KRX/1.jpg?without=nonsense").status, 500);
}

TEST_F(mount_test, viewer_answers_what_it_cannot_show) {
    krx_recording_plan p;
    p.path = "dir/a.KRX";
    p.frame_count = 3;
    ASSERT_TRUE(fs.write_recording(p));
    ASSERT_TRUE(fs.mount());
    struct {
        // Frames count from 0, so of three frames number 2 is the last and 3 is not found. Missing
        // recordings, malformed frame names and other extensions also give 404, while bad query
        // values and a path with an encoded ".." give 400.
        const char* target;
        int status;
    } cases[] = {
        {"/view/dir/a.KRX/2.jpg", 200},  {"/view/dir/a.KRX/3.jpg", 404},       {"/view/dir/a.KRX/3.json", 404},
        {"/view/dir/b.KRX/0.jpg", 404},  {"/view/dir/a.KRX/x.jpg", 404},       {"/view/dir/a.KRX/0.png", 404},
        {"/view/dir/a.KRX/info.json", 200}, {"/view/dir/a.KRX/0.jpg?ev=7", 400}, {"/view/dir/a.KRX/0.jpg?size=big", 400},
        {"/view/%2e%2e/dir/a.KRX/0.jpg", 400},
    };
    for (const auto& c : cases) EXPECT_EQ(http_get(fs.port(), c.target).status, c.status) << c.target;
    // The same target answers GET, so the 405 is due to the method alone.
    http_answer post = http_request(fs.port(), "POST", "/view/dir/a.KRX/0.jpg", "");
    EXPECT_EQ(post.status, 405);
    http_answer info = http_get(fs.port(), "/view/dir/a.KRX/info.json");
    EXPECT_NE(info.body.find("\"frames\": 3"), std::string::npos) << info.body;
    EXPECT_NE(info.body.find("\"camera\": \"Canon EOS 5D Mark III\""), std::string::npos) << info.body;
    // Files are listed by name alone, without the folder the recording lies in.
    EXPECT_NE(info.body.find("\"files\": [\"a.KRX\"]"), std::string::npos) << info.body;
}

}  // namespace
