// The reconstruction's entry: its reports in order, the new levels, the
// green-blue first row, frames it leaves unreconstructed, the conversion
// back to 16 bits, and buffers kept from earlier frames.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dualiso/dual_iso.h"
#include "dualiso/frame/frame_buffers.h"
#include "dualiso/frame/working_frame.h"
#include "dualiso/interlaced_scene.h"

namespace {

struct reconstruction {
    int result;
    std::vector<std::string> lines;  // standard output
    std::string err;
    dual_iso_outcome outcome;
};

reconstruction reconstruct(interlaced_frame& f, int method = 1, int fullres = 1, int alias = 1, int chroma = 0) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    reconstruction r{};
    r.result = dual_iso_reconstruct(f.headers, f.px.data(), method, fullres, alias, chroma, &r.outcome);
    std::istringstream out(testing::internal::GetCapturedStdout());
    r.err = testing::internal::GetCapturedStderr();
    for (std::string line; std::getline(out, line);) r.lines.push_back(line);
    return r;
}

interlaced_params scene_params(const char* pattern = "ddBB", bool rggb = true, bool clean = false) {
    interlaced_params p;
    p.w = 384;
    p.h = 288;
    p.pattern = pattern;
    p.rggb = rggb;
    p.colour = true;
    p.noise = clean ? 0 : 2;
    return p;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The reports of the steps built so far, in the order they are printed.
void expect_reports(const std::vector<std::string>& lines, const char* pattern_line,
                    const char* difference_line = "ISO difference  : ") {
    const std::string expected[] = {pattern_line,
                                    "White levels    : ",
                                    "Noise levels    : 8.00 8.00 8.00 8.00 (14-bit)",
                                    difference_line,
                                    "Black delta     : ",
                                    "Dynamic range   : ",
                                    "Noise level     : 8.00 (20-bit), ideally 8.00",
                                    "Dynamic range   : "};
    size_t at = 0;
    for (const std::string& line : lines)
        if (at < std::size(expected) && starts_with(line, expected[at])) at++;
    EXPECT_EQ(at, std::size(expected)) << "missing or out of order: " << (at < std::size(expected) ? expected[at] : "");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines.back().find("EV (cooked)") != std::string::npos) << lines.back();
}

TEST(DualIsoReconstruct, ReportsInOrderAndLevelsTimesFour) {
    for (int method : {0, 1, 5}) {
        // Bright rows at exactly 8 times the dark rows' level above black.
        interlaced_params p = scene_params("ddBB", true, true);
        interlaced_frame f = make_interlaced_frame(p, ramp_scene(p.w, 1e-3));
        reconstruction r = reconstruct(f, method);
        ASSERT_EQ(r.result, 1) << "method " << method << ": " << r.err;
        expect_reports(r.lines, "ISO pattern     : ddBB RGGB", "ISO difference  : 3.00 EV (");
        EXPECT_EQ(r.lines[4].substr(0, 18), "Black delta     : ");
        EXPECT_NEAR(std::stod(r.lines[4].substr(18)), 0, 0.5) << r.lines[4];
        EXPECT_EQ(f.headers.rawi.black_level, 4 * 2048);
        EXPECT_EQ(f.headers.rawi.white_level, 4 * 15000);
        // The white levels found do not change the levels of the record.
        EXPECT_EQ(r.lines[1], "White levels    : 10000 13500");
        // The dynamic range in theory: log2(10000 - 2048) - 3 and the
        // bright rows' range plus the gap; cooked: log2(10000 - 2048) + 3.
        EXPECT_EQ(r.lines[5], "Dynamic range   : 9.96 (+) 10.48 => 13.48 EV (in theory)");
        EXPECT_EQ(r.lines.back(), "Dynamic range   : 15.96 EV (cooked)");
    }
}

TEST(DualIsoReconstruct, GreenBlueFirstRowIsWorkedOnFromRowOne) {
    // Row 0 dark or bright: either way it ends up as its merged neighbours.
    for (const char* pattern : {"dBBd", "BBdd"}) {
        SCOPED_TRACE(pattern);
        interlaced_params p = scene_params(pattern, false);
        interlaced_frame f = make_interlaced_frame(p, ramp_scene(p.w, 1e-3));
        reconstruction r = reconstruct(f);
        ASSERT_EQ(r.result, 1) << r.err;
        // Buffer rows 1, 2, 3, 4 are rows 0 .. 3 of the frame worked on.
        EXPECT_TRUE(r.outcome.green_blue_first);
        const std::string report = std::string("ISO pattern     : ") + (pattern[0] == 'd' ? "BBdd" : "BddB") + " GBRG";
        expect_reports(r.lines, report.c_str());
        for (int x = 0; x < p.w; x++) ASSERT_EQ(f.px[x], f.px[2 * p.w + x]) << x;
    }
}

TEST(DualIsoReconstruct, FramesWithoutDualIsoAreLeftUnreconstructed) {
    struct plain_case {
        const char* what;
        const char* pattern;
        double ev_gap;
        const char* message;  // null: any of the measurements' failure reports
    };
    const plain_case cases[] = {
        {"one exposure", "dddd", 3, nullptr},
        {"alternating rows", "BdBd", 3, "Interlacing method not supported"},
        {"a gap of 0.1 EV", "ddBB", 0.1, nullptr},
    };
    for (const plain_case& c : cases) {
        interlaced_params p = scene_params(c.pattern);
        p.ev_gap = c.ev_gap;
        interlaced_frame f = make_interlaced_frame(p, ramp_scene(p.w, 1e-3));
        const interlaced_frame before = f;
        reconstruction r = reconstruct(f);
        EXPECT_EQ(r.result, 0) << c.what;
        ASSERT_FALSE(r.lines.empty()) << c.what;
        if (c.message)
            EXPECT_EQ(r.lines.back(), c.message) << c.what;
        else
            EXPECT_TRUE(r.lines.back() == "Bright/dark detection error" ||
                        r.lines.back() == "Interlacing method not supported" ||
                        r.lines.back() == "Doesn't look like interlaced ISO" ||
                        r.lines.back().rfind("Bright and dark lines too alike", 0) == 0)
                << c.what << ": " << r.lines.back();
        // No focus-pixel map here, so nothing else touched the frame.
        EXPECT_EQ(f.px, before.px) << c.what;
        EXPECT_EQ(memcmp(&f.headers, &before.headers, sizeof f.headers), 0) << c.what;
    }
}

TEST(DualIsoReconstruct, ConversionBackTo16Bits) {
    // Multiples of 16 are exact, anything above the 16-bit range is 65535.
    {
        const int32_t in[] = {0xFFFFF, 0, 131072, 16, 0xFFFF0, -1};
        const uint16_t out[] = {65535, 0, 8192, 1, 65535, 65535};
        constexpr int N = sizeof in / sizeof in[0];
        working_description desc{N, 1, 0, 0, 0, 0, 1, N};
        uint16_t image[N];
        convert_to_16bit(image, in, desc);
        for (int i = 0; i < N; i++) EXPECT_EQ(image[i], out[i]) << in[i];
    }
    // Values between the steps go to one of their two neighbours, and over
    // many pixels their mean is kept, on every colour and line group: for
    // halves as much as for values just above or below a step.
    for (int fraction : {1, 4, 8, 9, 15}) {
        constexpr int W = 256, H = 256;
        const int32_t v = 131072 + 16 * 40 + fraction;
        std::vector<int32_t> in(size_t(W) * H, v);
        std::vector<uint16_t> image(in.size());
        working_description desc{W, H, 0, 0, 0, 0, H, W};
        convert_to_16bit(image.data(), in.data(), desc);
        double sum[8] = {0};
        int n[8] = {0};
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const uint16_t o = image[size_t(y) * W + x];
                ASSERT_TRUE(o == v / 16 || o == v / 16 + 1) << o;
                sum[(y % 4) * 2 + x % 2] += o;
                n[(y % 4) * 2 + x % 2]++;
            }
        for (int k = 0; k < 8; k++)
            EXPECT_NEAR(sum[k] / n[k], v / 16.0, 0.02) << "fraction " << fraction << ", line group " << k / 2;
    }
}

// The buffers a frame reuses hold what earlier frames of another size,
// phase and mode left in them; every mode gives the bytes it gives on fresh
// memory.
TEST(DualIsoReconstruct, BuffersKeptFromEarlierFramesChangeNothing) {
    const interlaced_frame frame = make_interlaced_frame(scene_params(), ramp_scene(384, 0.002));
    interlaced_params other_params = scene_params("BddB", false);
    other_params.w = 402;
    other_params.h = 310;
    other_params.seed = 11;
    const interlaced_frame other = make_interlaced_frame(other_params, patch_scene(5, 1.12));
    struct mode {
        int method, fullres, alias, chroma;
    };
    const mode modes[] = {{0, 1, 1, 0}, {0, 1, 1, 5}, {0, 0, 0, 2}, {1, 1, 1, 3}, {1, 1, 0, 0}};
    for (const mode& m : modes) {
        release_idle_frame_buffers();
        interlaced_frame fresh = frame;
        ASSERT_EQ(reconstruct(fresh, m.method, m.fullres, m.alias, m.chroma).result, 1);
        for (const mode& before : modes) {
            interlaced_frame earlier = other;
            ASSERT_EQ(reconstruct(earlier, before.method, before.fullres, before.alias, before.chroma).result, 1);
            interlaced_frame again = frame;
            ASSERT_EQ(reconstruct(again, m.method, m.fullres, m.alias, m.chroma).result, 1);
            ASSERT_TRUE(again.px == fresh.px) << "mode " << m.method << m.fullres << m.alias << m.chroma
                                              << " after mode " << before.method << before.fullres << before.alias
                                              << before.chroma;
        }
    }
    EXPECT_GT(idle_frame_buffer_bytes(), 0u);
}

}  // namespace
