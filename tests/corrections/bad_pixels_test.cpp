// Bad pixel repair: cold, hot and really-bad tests on the eight same-colour
// neighbours, the untouched border and the black-level neighbour.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "corrections/bad_pixels.h"
#include "corrections/raw_frame.h"
#include "corrections/raw_tables.h"

namespace {

// The same-colour neighbours in the order dy = -2, 0, +2, dx = -2, 0, +2.
void set_neighbours(frame& f, int x, int y, const std::vector<int>& v) {
    // v must hold eight values. i advances only when a neighbour is written, so the skipped centre
    // uses up no value: v[3] and v[4] land left and right of (x, y), v[6] directly below.
    int i = 0;
    for (int dy = -2; dy <= 2; dy += 2)
        for (int dx = -2; dx <= 2; dx += 2)
            if (dx || dy) f.at(x + dx, y + dy) = uint16_t(v[i++]);
}

// One neighbourhood with its centre value, and what the centre must hold after the pass.
// really_bad selects mode 2, which has the lower threshold and also compares with the third
// brightest neighbour.
struct centre_case {
    const char* what;
    std::vector<int> neighbours;
    int pixel;
    bool really_bad;
    int expected;
};

TEST(BadPixels, CentreCases) {
    const std::vector<int> ramp = {2100, 2110, 2120, 2130, 2140, 2150, 2160, 2170};
    const std::vector<int> flat(8, 2300);
    // Hot neighbours go in the row below (v[6], v[7]) because the pass runs row by row. Placed
    // above, they would be repaired before the centre is reached and no longer count as hot.
    const std::vector<int> one_hot_below = {2300, 2300, 2300, 2300, 2300, 2300, 4000, 2300};
    const std::vector<int> two_hot_below = {2300, 2300, 2300, 2300, 2300, 2300, 4000, 4000};
    // With black at 2048, cold means below 1952 and hot needs more than 2144, both strict. Stops
    // are measured from black: 4000 is 1952 above it and 2300 is 252 above, so log2(1952 / 252) =
    // 2.95. The value 2144 stays although it is over six stops above 2049.
    const centre_case cases[] = {
        {"cold: upper median of neighbours", ramp, 1000, false, 2140},
        {"88 below black is not cold", ramp, 1960, false, 1960},
        {"2.95 stops above: hot", flat, 4000, false, 2300},
        {"1.92 stops above: kept in mode 1", flat, 3000, false, 3000},
        {"1.92 stops above: repaired in mode 2", flat, 3000, true, 2300},
        {"one equally hot neighbour: still hot", one_hot_below, 4000, false, 2300},
        {"two equally hot neighbours: kept in mode 1", two_hot_below, 4000, false, 4000},
        {"two equally hot neighbours: repaired in mode 2", two_hot_below, 4000, true, 2300},
        {"not above the bright floor", std::vector<int>(8, 2049), 2144, false, 2144},
        {"just above the bright floor", std::vector<int>(8, 2049), 2145, false, 2049},
    };
    for (const auto& c : cases) {
        frame f(20, 20, 2300);
        set_neighbours(f, 10, 10, c.neighbours);
        f.at(10, 10) = uint16_t(c.pixel);
        frame_headers fh = make_headers(f.w, f.h, 2048);
        repair_bad_pixels(fh, f.px.data(), c.really_bad);
        EXPECT_EQ(f.at(10, 10), c.expected) << c.what;
    }
}

// Neighbours exactly at black have the most negative table entry; the pixel
// above them counts as far brighter (and nothing overflows under UBSan).
TEST(BadPixels, NeighboursAtBlackLevel) {
    for (bool really_bad : {false, true}) {
        frame f(20, 20, 2048);
        // Must exceed 2048 + 96 = 2144, or the bright floor would keep the pixel whatever its
        // neighbours are.
        f.at(10, 10) = 2200;
        frame_headers fh = make_headers(f.w, f.h, 2048);
        repair_bad_pixels(fh, f.px.data(), really_bad);
        EXPECT_EQ(f.at(10, 10), 2048) << really_bad;
    }
    // Black level 0: every neighbour 0, the pixel at 16383 and at 65535.
    for (int p : {16383, 65535}) {
        frame f(20, 20, 0);
        f.at(9, 9) = uint16_t(p);
        frame_headers fh = make_headers(f.w, f.h, 0);
        repair_bad_pixels(fh, f.px.data(), true);
        EXPECT_EQ(f.at(9, 9), 0) << p;
    }
}

TEST(BadPixels, BorderAndSmallFramesUnchanged) {
    // Hot pixels everywhere on a dark field: only the interior is repaired.
    frame f(24, 24, 2300);
    // A step of 3 never puts two hot pixels 2 apart, so each has eight neighbours at 2300 and is
    // repaired even in mode 1.
    for (int y = 0; y < f.h; y += 3)
        for (int x = 0; x < f.w; x += 3) f.at(x, y) = 9000;
    frame before = f;
    frame_headers fh = make_headers(f.w, f.h, 2048);
    repair_bad_pixels(fh, f.px.data(), false);
    for (int y = 0; y < f.h; y++)
        for (int x = 0; x < f.w; x++) {
            // In a 24 wide frame the interior is 6 to 17: hot columns 6, 9, 12 and 15 are
            // repaired, while 0, 3, 18 and 21 keep their 9000.
            bool border = x < 6 || y < 6 || x >= f.w - 6 || y >= f.h - 6;
            if (border)
                EXPECT_EQ(f.at(x, y), before.at(x, y)) << x << "," << y;
            else
                EXPECT_EQ(f.at(x, y), 2300) << x << "," << y;
        }

    // Height 12 leaves no interior row (6 up to 12 - 6), and at 5 the upper bound goes below zero.
    // One hot and one cold defect would reveal a repair.
    for (int h : {12, 5}) {
        frame small(20, h, 2300);
        small.at(10, h / 2) = 9000;
        small.at(10, h / 2 - 1) = 100;
        frame copy = small;
        frame_headers sh = make_headers(small.w, small.h, 2048);
        repair_bad_pixels(sh, small.px.data(), true);
        EXPECT_EQ(small.px, copy.px) << h;
    }
    // The same limit across the width: 12 columns leave no interior column.
    frame narrow(12, 20, 2300);
    narrow.at(6, 10) = 9000;
    frame narrow_copy = narrow;
    frame_headers nh = make_headers(narrow.w, narrow.h, 2048);
    repair_bad_pixels(nh, narrow.px.data(), true);
    EXPECT_EQ(narrow.px, narrow_copy.px);
}

// Earlier repairs in the pass are seen by later pixels: two hot pixels side
// by side (same colour) are both repaired, the second against the repaired
// first.
TEST(BadPixels, RepairsSeenByLaterPixels) {
    frame f(20, 20, 2300);
    f.at(8, 10) = 9000;
    // The middle pixel is the telling one. Against unrepaired values it would have two neighbours
    // at 9000 and be kept in mode 1; with the left one already 2300, only one is left and it is
    // repaired.
    f.at(10, 10) = 9000;
    f.at(12, 10) = 9000;
    frame_headers fh = make_headers(f.w, f.h, 2048);
    repair_bad_pixels(fh, f.px.data(), false);
    EXPECT_EQ(f.at(8, 10), 2300);
    EXPECT_EQ(f.at(10, 10), 2300);
    EXPECT_EQ(f.at(12, 10), 2300);
}

TEST(BadPixels, FlatFieldAndTooLargeBlackUnchanged) {
    frame f(32, 32, 3000);
    frame copy = f;
    frame_headers fh = make_headers(f.w, f.h, 2048);
    repair_bad_pixels(fh, f.px.data(), true);
    EXPECT_EQ(f.px, copy.px);

    // A flat field would look the same after a repair, so a defect is needed to show that the
    // frame is left alone.
    f.at(16, 16) = 60000;
    copy = f;
    // One above 16384, the highest black level the noisy frames below use.
    frame_headers high = make_headers(f.w, f.h, 16385);
    testing::internal::CaptureStderr();
    repair_bad_pixels(high, f.px.data(), true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Black level too large for processing\n");
    EXPECT_EQ(f.px, copy.px);
}

// The repair as a plain per-pixel rule (sorted neighbours, 64-bit EV
// differences), to check the screened implementation on noisy frames with
// many defects, including pixels and neighbours at the black level.
void reference_repair(int w, int h, int black, std::vector<uint16_t>& px, bool really_bad) {
    const int* ev = get_raw2ev(black);
    // Works in place in row order, so neighbours above and to the left are already repaired
    // values. The result depends on this order.
    for (int y = 6; y < h - 6; y++)
        for (int x = 6; x < w - 6; x++) {
            std::vector<int> n;
            for (int dy = -2; dy <= 2; dy += 2)
                for (int dx = -2; dx <= 2; dx += 2)
                    if (dx || dy) n.push_back(px[size_t(y + dy) * w + x + dx]);
            // Brightest first: n[1] and n[2] are the second and third brightest, and n[3] is the
            // upper median of the eight.
            std::sort(n.begin(), n.end(), std::greater<int>());
            uint16_t& p = px[size_t(y) * w + x];
            // Widened before subtracting, since the entry at black is so negative that an int
            // difference could overflow.
            int64_t above_second = int64_t(ev[p]) - ev[n[1]];
            // With two neighbours at 4000, a pixel of 4000 is 0 above the second but 2.95 stops
            // above the third, so only mode 2 repairs it.
            int64_t above_third = int64_t(ev[p]) - ev[n[2]];
            if (p < black - 96)
                p = uint16_t(n[3]);
            else if (above_second > 65536 && p > black + 96)
                p = uint16_t(n[2]);
            else if (really_bad && (above_second > 32768 || above_third > 32768) && p > black + 96)
                p = uint16_t(n[2]);
        }
}

TEST(BadPixels, MatchesPlainRuleOnNoisyFrames) {
    // The fixed seed gives the same frames on every run.
    std::mt19937 rng(5);
    for (int black : {0, 64, 2048, 16384})
        for (bool really_bad : {false, true}) {
            const int w = 67, h = 41;
            std::vector<uint16_t> px(size_t(w) * h);
            // About 91% of samples lie 200 to 599 above black; the rest are three or two times
            // that value, exactly black, or any 16-bit value. At black 16384 the largest tripled
            // value is 50949, which still fits.
            for (auto& v : px) {
                int r = int(rng() % 100);
                int base = black + 200 + int(rng() % 400);
                v = uint16_t(r < 4 ? base * 3 : r < 6 ? base * 2 : r < 8 ? black : r < 9 ? rng() % 65536 : base);
            }
            // Copied before either repair runs, so both start from the same samples.
            std::vector<uint16_t> expected = px;
            reference_repair(w, h, black, expected, really_bad);
            frame_headers fh = make_headers(w, h, black);
            repair_bad_pixels(fh, px.data(), really_bad);
            EXPECT_EQ(px, expected) << "black " << black << " mode " << (really_bad ? 2 : 1);
        }
}

}  // namespace
