// Chroma smoothing: flat fields, outliers, dark cells, the untouched
// border and the black-level entry.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "corrections/chroma_smooth.h"
#include "corrections/raw_frame.h"

namespace {

// A Bayer field: red at even/even, blue at odd/odd, greens elsewhere.
frame bayer_field(int w, int h, int red, int green, int blue) {
    frame f(w, h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) f.at(x, y) = uint16_t((x % 2) == (y % 2) ? (x % 2 ? blue : red) : green);
    return f;
}

const int kMethods[] = {2, 3, 5};

TEST(ChromaSmooth, FlatFieldRoundTrip) {
    for (int method : kMethods) {
        frame f = bayer_field(24, 20, 3048, 3048, 6144);
        frame_headers fh = make_headers(f.w, f.h, 2048);
        apply_chroma_smoothing(fh, f.px.data(), method);
        for (int y = 0; y < f.h; y++)
            for (int x = 0; x < f.w; x++) {
                bool written = x >= 4 && y >= 4 && x < f.w - 4 && y < f.h - 4;
                bool red = x % 2 == 0 && y % 2 == 0;
                int expected = (x % 2) != (y % 2) ? 3048 : red ? (written ? 3047 : 3048) : 6144;
                ASSERT_EQ(f.at(x, y), expected) << "method " << method << " at " << x << "," << y;
            }
    }
}

struct outlier_case {
    const char* what;
    int green;
    int outlier_red;
    int expected_red;
};

TEST(ChromaSmooth, OutliersAndDarkCells) {
    const outlier_case cases[] = {
        {"bright speckle", 3048, 12000, 3047},
        {"dark speckle", 3048, 2100, 3047},
        {"greens at black + 3 keep the cell", 2051, 12000, 12000},
    };
    for (const auto& c : cases)
        for (int method : kMethods) {
            frame f = bayer_field(24, 24, 3048, c.green, 6144);
            f.at(10, 12) = uint16_t(c.outlier_red);
            frame_headers fh = make_headers(f.w, f.h, 2048);
            apply_chroma_smoothing(fh, f.px.data(), method);
            EXPECT_EQ(f.at(10, 12), c.expected_red) << c.what << ", method " << method;
            EXPECT_EQ(f.at(11, 12), c.green) << c.what;  // greens never written
        }
}

TEST(ChromaSmooth, SmallFramesAndBorderNeverWritten) {
    std::mt19937 rng(11);
    for (int method : kMethods)
        for (int h : {9, 10, 21, 22}) {
            frame f = bayer_field(24, h, 0, 0, 0);
            for (auto& v : f.px) v = uint16_t(2600 + rng() % 8000);
            frame before = f;
            frame_headers fh = make_headers(f.w, f.h, 2048);
            apply_chroma_smoothing(fh, f.px.data(), method);
            bool changed = false;
            for (int y = 0; y < f.h; y++)
                for (int x = 0; x < f.w; x++) {
                    bool inside = x >= 4 && y >= 4 && x < f.w - 4 && y < f.h - 4;
                    if (!inside) {
                        ASSERT_EQ(f.at(x, y), before.at(x, y)) << method << " " << x << "," << y;
                    }
                    changed |= f.at(x, y) != before.at(x, y);
                }
            EXPECT_EQ(changed, h >= 10) << "method " << method << " height " << h;
        }
}

// With an odd width the largest neighbourhood stops where it would reach
// past the right edge (checked under ASan: the planes are exactly sized).
TEST(ChromaSmooth, OddWidthStaysInsideTheFrame) {
    for (int method : kMethods) {
        frame f = bayer_field(23, 21, 3048, 3048, 6144);
        frame_headers fh = make_headers(f.w, f.h, 2048);
        apply_chroma_smoothing(fh, f.px.data(), method);
        EXPECT_EQ(f.at(18, 4), method == 5 ? 3048 : 3047) << method;
        EXPECT_EQ(f.at(16, 4), 3047) << method;
        EXPECT_EQ(f.at(20, 4), 3048) << method;
    }
}

// Pixels exactly at black have the most negative EV entry. A black green
// makes its cell's green level far below 2 stops (unchanged cell); a black
// chroma neighbour is one outlier the median ignores. Runs clean under UBSan.
TEST(ChromaSmooth, BlackLevelPixels) {
    for (int method : kMethods) {
        frame f = bayer_field(24, 24, 3048, 3048, 6144);
        f.at(11, 12) = 2048;  // green of cell (10, 12)
        f.at(10, 12) = 5000;
        f.at(12, 12) = 2048;  // red of the next cell
        f.at(13, 13) = 2048;  // its blue
        f.at(14, 15) = 2048;  // both greens of cell (14, 14)
        f.at(15, 14) = 2048;
        frame_headers fh = make_headers(f.w, f.h, 2048);
        apply_chroma_smoothing(fh, f.px.data(), method);
        EXPECT_EQ(f.at(10, 12), 5000) << method;
        EXPECT_EQ(f.at(12, 12), 3047) << method;
        EXPECT_EQ(f.at(13, 13), 6144) << method;
        EXPECT_EQ(f.at(16, 16), 3047) << method;
    }
}

// A smoothed chroma value stays between black and white and near its
// neighbours: in the shadows, where most greens sit exactly at black, and
// where the field's chroma lies above the white level.
TEST(ChromaSmooth, ResultsStayBetweenBlackAndWhite) {
    struct {
        const char* what;
        int field_green, field_chroma, cell_green, white;
        int low, high;  // the cell's smoothed red and blue lie in [low, high]
    } cases[] = {
        {"greens at black around a cell 3 stops up", 2048, 2048, 2056, 15000, 2048, 2056},
        {"chroma above white", 3048, 9000, 3048, 5000, 5000, 5000},
    };
    for (const auto& c : cases)
        for (int method : kMethods) {
            frame f = bayer_field(24, 24, c.field_chroma, c.field_green, c.field_chroma);
            f.at(11, 12) = f.at(10, 13) = uint16_t(c.cell_green);
            frame_headers fh = make_headers(f.w, f.h, 2048);
            fh.rawi.white_level = c.white;
            apply_chroma_smoothing(fh, f.px.data(), method);
            for (auto [x, y] : {std::pair{10, 12}, std::pair{11, 13}}) {
                EXPECT_GE(f.at(x, y), c.low) << c.what << ", method " << method;
                EXPECT_LE(f.at(x, y), c.high) << c.what << ", method " << method;
            }
        }
}

// Levels that span more than the tables' 14 bits above black, as the
// dual-ISO preview writes them (four times the recording's): a flat field
// high above black + 16383 keeps its colour within the few units that one
// step of the recording's own scale is there.
TEST(ChromaSmooth, LevelsBeyondFourteenBitsKeepTheirColour) {
    struct {
        const char* what;
        int red, green, blue;
    } cases[] = {
        {"clipped highlight", 60000, 60000, 60000},
        {"bright colour", 30000, 45000, 52000},
        {"mid-tone", 20000, 26000, 24000},
    };
    for (const auto& c : cases)
        for (int method : kMethods) {
            frame f = bayer_field(24, 20, c.red, c.green, c.blue);
            frame_headers fh = make_headers(f.w, f.h, 8192);
            fh.rawi.white_level = 60000;
            apply_chroma_smoothing(fh, f.px.data(), method);
            EXPECT_NEAR(f.at(10, 10), c.red, 8) << c.what << ", method " << method;
            EXPECT_NEAR(f.at(11, 11), c.blue, 8) << c.what << ", method " << method;
            EXPECT_EQ(f.at(11, 10), c.green) << c.what << ", method " << method;
        }
}

// A horizontal edge that runs through the middle of a row of cells (bright
// rows above, dark below): a red on the bright side and a blue on the dark
// side keep their levels, with no line of false colour along the edge.
TEST(ChromaSmooth, EdgeThroughACellPaintsNoLine) {
    for (int edge_row : {11, 12})
        for (int method : kMethods) {
            frame f = bayer_field(24, 24, 9000, 12000, 10000);
            frame dark = bayer_field(24, 24, 2300, 2400, 2350);
            for (int y = edge_row; y < f.h; y++)
                for (int x = 0; x < f.w; x++) f.at(x, y) = dark.at(x, y);
            frame original = f;
            frame_headers fh = make_headers(f.w, f.h, 2048);
            fh.rawi.white_level = 15000;
            apply_chroma_smoothing(fh, f.px.data(), method);
            for (int y = 8; y < 16; y++)
                for (int x = 8; x < 16; x++)
                    EXPECT_NEAR(f.at(x, y), original.at(x, y), 0.01 * (original.at(x, y) - 2048) + 1)
                        << "edge at row " << edge_row << ", method " << method << ", at " << x << "," << y;
        }
}

TEST(ChromaSmooth, UnsupportedMethodAndHighBlack) {
    frame f = bayer_field(24, 24, 3048, 3048, 9000);
    f.at(10, 10) = 12000;
    frame before = f;
    frame_headers fh = make_headers(f.w, f.h, 2048);
    for (int method : {0, 1, 4, 6}) {
        testing::internal::CaptureStderr();
        apply_chroma_smoothing(fh, f.px.data(), method);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported chroma smooth method\n");
        EXPECT_EQ(f.px, before.px);
    }
    frame_headers high = make_headers(f.w, f.h, 16385);
    testing::internal::CaptureStderr();
    apply_chroma_smoothing(high, f.px.data(), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Black level too large for processing\n");
    EXPECT_EQ(f.px, before.px);
}

}  // namespace

// A frame that starts with a green-blue row is the red-green frame below its
// first row: smoothed in its own phase, that part comes out as the red-green
// frame does, greens untouched, and the first row is left alone. Smoothed as
// red-green, its greens would be taken for red and blue and rewritten.
TEST(ChromaSmooth, GreenBlueFirstFramesAreSmoothedInTheirPhase) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> level(2300, 9000);
    for (int method : kMethods) {
        frame red_green(26, 22, 0);
        for (uint16_t& v : red_green.px) v = uint16_t(level(rng));
        frame green_blue(26, 23, 0);
        for (int x = 0; x < 26; x++) green_blue.at(x, 0) = uint16_t(level(rng));
        for (int y = 0; y < 22; y++)
            for (int x = 0; x < 26; x++) green_blue.at(x, y + 1) = red_green.at(x, y);
        frame recorded = green_blue;

        frame_headers rg = make_headers(red_green.w, red_green.h, 2048);
        frame_headers gb = make_headers(green_blue.w, green_blue.h, 2048);
        apply_chroma_smoothing(rg, red_green.px.data(), method);
        apply_chroma_smoothing(gb, green_blue.px.data(), method, true);
        for (int x = 0; x < 26; x++) ASSERT_EQ(green_blue.at(x, 0), recorded.at(x, 0)) << "method " << method;
        int greens = 0;
        for (int y = 0; y < 22; y++)
            for (int x = 0; x < 26; x++) {
                ASSERT_EQ(green_blue.at(x, y + 1), red_green.at(x, y)) << "method " << method << " at " << x << "," << y;
                if ((x % 2) != (y % 2)) greens += green_blue.at(x, y + 1) == recorded.at(x, y + 1);
            }
        EXPECT_EQ(greens, 26 * 22 / 2) << "method " << method;
        EXPECT_NE(green_blue.px, recorded.px) << "method " << method << ": nothing was smoothed";
    }
}
