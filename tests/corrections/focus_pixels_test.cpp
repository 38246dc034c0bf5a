// Focus pixel maps: file names and parsing, frame placement, the three
// interpolations, borders, the black-level neighbour and one load per key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "container/frame_headers.h"
#include "corrections/focus_pixels.h"

static bool operator==(const focus_point& a, const focus_point& b) { return a.x == b.x && a.y == b.y; }
static void PrintTo(const focus_point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

class FocusPixels : public testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/krxfs_fpm_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        set_focus_pixel_map_directory(dir.c_str());
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void write_map(const char* name, const std::string& text) {
        FILE* f = fopen((dir + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    // Each test uses its own camera model, since maps live for the process.
    static frame_headers headers(uint32_t model, int w, int h, int black = 2048) {
        frame_headers fh{};
        fh.idnt.camera_model = model;
        fh.rawi.raw_width = w;
        fh.rawi.raw_height = h;
        fh.rawi.frame_width = uint16_t(w);
        fh.rawi.frame_height = uint16_t(h);
        fh.rawi.black_level = black;
        return fh;
    }
    static std::vector<focus_point> points_of(const frame_headers& fh) {
        testing::internal::CaptureStdout();
        const focus_pixel_map* m = load_focus_pixel_maps(fh);
        testing::internal::GetCapturedStdout();
        if (!m) return {};
        return std::vector<focus_point>(m->points.get(), m->points.get() + m->point_count);
    }
};

struct parse_case {
    const char* what;
    uint32_t model;
    const char* text;
    std::vector<focus_point> expected;
};

TEST_F(FocusPixels, ParsesPointsAsIntegerConversions) {
    const parse_case cases[] = {
        {"decimal, hex and octal", 0x1a2b, "100 200\n0x10 0x20\n010 020\n", {{100, 200}, {16, 32}, {8, 16}}},
        {"any white space", 0x1a2c, "  1\t2 3\n\n 4   -5 +6", {{1, 2}, {3, 4}, {-5, 6}}},
        {"a bad line ends the reading", 0x1a2d, "1 2\nfoo bar\n3 4\n", {{1, 2}}},
        {"trailing junk in a number", 0x1a2e, "1 2\n3 4x\n5 6\n", {{1, 2}}},
        {"an odd number of integers", 0x1a2f, "1 2\n3 4\n5", {{1, 2}, {3, 4}}},
        {"values beyond 32 bits", 0x1a30, "99999999999 1\n-99999999999 2\n",
         {{2147483647, 1}, {-2147483647 - 1, 2}}},
    };
    for (const auto& c : cases) {
        char name[64];
        snprintf(name, sizeof name, "%x_1872x1060.fpm", c.model);
        write_map(name, c.text);
        EXPECT_EQ(points_of(headers(c.model, 1872, 1060)), c.expected) << c.what;
    }
}

TEST_F(FocusPixels, LoadsEachKeyOnce) {
    write_map("2b00_64x48.fpm", "10 10\n");
    frame_headers fh = headers(0x2b00, 64, 48);
    testing::internal::CaptureStdout();
    const focus_pixel_map* first = load_focus_pixel_maps(fh);
    const focus_pixel_map* second = load_focus_pixel_maps(fh);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Loading focus pixel map '" + dir + "/2b00_64x48.fpm'...\n");
    EXPECT_EQ(first, second);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->point_count, 1u);

    // No file: nothing printed, and a file that appears later is not read.
    frame_headers missing = headers(0x2b01, 64, 48);
    std::vector<uint16_t> img(64 * 48, 3000);
    testing::internal::CaptureStdout();
    repair_focus_pixels(missing, img.data(), 0);
    write_map("2b01_64x48.fpm", "10 10\n");
    repair_focus_pixels(missing, img.data(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(load_focus_pixel_maps(missing), nullptr);

    // Width and height are part of the key; so is an empty file.
    write_map("2b00_64x50.fpm", "");
    EXPECT_EQ(points_of(headers(0x2b00, 64, 50)).size(), 0u);
    EXPECT_EQ(points_of(headers(0x2b00, 64, 48)).size(), 1u);
}

struct frame {
    int w, h;
    std::vector<uint16_t> px;
    frame(int w_, int h_, uint16_t fill) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
    uint16_t& at(int x, int y) { return px[size_t(y) * w + x]; }
};

TEST_F(FocusPixels, WindowOriginPlacesPoints) {
    write_map("3c00_256x160.fpm", "200 100\n");
    frame_headers fh = headers(0x3c00, 256, 160);
    fh.vidf.window_x = 101;
    fh.vidf.window_y = 51;
    frame f(256, 160, 3000);
    f.at(96, 50) = 9000;  // (200 - 104, 100 - 50)
    f.at(98, 50) = 4000;  // its flat-field replacement: two to the right
    testing::internal::CaptureStdout();
    repair_focus_pixels(fh, f.px.data(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.at(96, 50), 4000);
}

struct repair_case {
    const char* what;
    int x, y;
    int horizontal_only;
    std::vector<std::pair<std::pair<int, int>, int>> set;  // (dx, dy) -> value
    int expected;
};

TEST_F(FocusPixels, InterpolationCases) {
    const repair_case cases[] = {
        {"flat interior takes the pixel two to the right", 20, 20, 0, {{{2, 0}, 3333}}, 3333},
        {"horizontal, gradient only east: west sample round trip", 20, 20, 1,
         {{{-2, 0}, 3048}, {{1, 0}, 3100}, {{2, 0}, 5000}}, 3047},
        {"horizontal, power of two above black comes back", 20, 20, 1,
         {{{-2, 0}, 6144}, {{1, 0}, 3100}, {{2, 0}, 5000}}, 6144},
        {"left border x = 1 is interpolated vertically", 1, 20, 0,
         {{{0, -2}, 3048}, {{0, 1}, 3100}, {{0, 2}, 5000}, {{2, 0}, 7777}}, 3047},
        {"left border with horizontal only copies x = 3", 1, 20, 1, {{{2, 0}, 7777}}, 7777},
        {"top border is interpolated horizontally", 20, 1, 0,
         {{{2, 0}, 3048}, {{-1, 0}, 3100}, {{-2, 0}, 5000}}, 3047},
        {"corner copies from inside the row", 42, 1, 0, {{{-2, 0}, 4444}}, 4444},
        {"all gradients equal: geometric mean of four", 20, 20, 0,
         {{{-2, 0}, 6144}, {{2, 0}, 6144}, {{0, -2}, 6144}, {{0, 2}, 6144}, {{1, 0}, 3100}, {{-1, 0}, 3100},
          {{0, 1}, 3100}, {{0, -1}, 3100}},
         6144},
        // Truncated weights would sum to 253 here and darken the result by
        // about a tenth of a stop; completed weights keep equal samples.
        {"unequal gradients, equal samples", 20, 20, 0,
         {{{-2, 0}, 5000}, {{2, 0}, 5000}, {{0, -2}, 5000}, {{0, 2}, 5000}, {{1, 0}, 3100}, {{-1, 0}, 3300},
          {{0, 1}, 3500}, {{0, -1}, 3050}},
         4999},
        {"vertical, unequal gradients, equal samples", 1, 20, 0,
         {{{0, -2}, 5000}, {{0, 2}, 5000}, {{0, 1}, 3100}, {{0, -1}, 3333}},
         4999},
    };
    uint32_t model = 0x4d00;
    for (const auto& c : cases) {
        char name[64];
        snprintf(name, sizeof name, "%x_44x40.fpm", model);
        write_map(name, std::to_string(c.x) + " " + std::to_string(c.y) + "\n");
        frame f(44, 40, 3000);
        for (const auto& s : c.set) f.at(c.x + s.first.first, c.y + s.first.second) = uint16_t(s.second);
        f.at(c.x, c.y) = 12345;
        frame_headers fh = headers(model++, 44, 40);
        testing::internal::CaptureStdout();
        repair_focus_pixels(fh, f.px.data(), c.horizontal_only);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(f.at(c.x, c.y), c.expected) << c.what;
    }
}

// Points outside the frame, at its very edges, at index 0 and beyond 32
// bits are skipped or handled inside the buffer (run under ASan).
TEST_F(FocusPixels, PointsOutsideOrAtEdgesStayInsideTheBuffer) {
    write_map("5e00_16x8.fpm",
              "-1 0\n16 0\n0 8\n-2147483648 -2147483648\n2147483647 2147483647\n99999999999 3\n"
              "0 0\n15 7\n15 0\n0 7\n1 1\n14 6\n2 4\n13 3\n");
    frame f(16, 8, 3000);
    f.at(0, 0) = 1;
    frame_headers fh = headers(0x5e00, 16, 8);
    testing::internal::CaptureStdout();
    repair_focus_pixels(fh, f.px.data(), 0);
    repair_focus_pixels(fh, f.px.data(), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.at(0, 0), 1);  // index 0 is never repaired

    // A frame two pixels wide: a copy has no source inside the row.
    write_map("5e01_2x8.fpm", "1 3\n0 5\n");
    frame narrow(2, 8, 3000);
    narrow.at(1, 3) = 1234;
    frame_headers nh = headers(0x5e01, 2, 8);
    testing::internal::CaptureStdout();
    repair_focus_pixels(nh, narrow.px.data(), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(narrow.at(1, 3), 1234);
}

// Neighbours exactly at black: their table entry is the most negative one.
// A black gradient pixel makes its side a huge gradient (weight 0); a
// black sample is far darker than the rest. No 32-bit overflow (UBSan).
TEST_F(FocusPixels, NeighboursAtBlackLevel) {
    write_map("6f00_44x40.fpm", "20 20\n");
    write_map("6f01_44x40.fpm", "20 20\n");
    frame f(44, 40, 3000);
    f.at(21, 20) = 2048;   // east gradient pixel at black
    f.at(18, 20) = 3048;   // west sample
    frame_headers fh = headers(0x6f00, 44, 40);
    testing::internal::CaptureStdout();
    repair_focus_pixels(fh, f.px.data(), 1);
    EXPECT_EQ(f.at(20, 20), 3047);

    frame g(44, 40, 2048);  // black samples, one gradient pixel above black
    g.at(20, 20) = 9000;
    g.at(21, 20) = 3000;
    frame_headers gh = headers(0x6f01, 44, 40);
    repair_focus_pixels(gh, g.px.data(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g.at(20, 20), 2048 + 1);  // clamped to the lowest result
}

TEST_F(FocusPixels, BlackLevelTooLarge) {
    write_map("7a00_44x40.fpm", "20 20\n");
    frame f(44, 40, 20000);
    f.at(20, 20) = 1;
    frame_headers fh = headers(0x7a00, 44, 40, 16385);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    repair_focus_pixels(fh, f.px.data(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Black level too large for processing\nraw2ev LUT error\n");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.at(20, 20), 1);
}

}  // namespace
