// Pattern noise removal: flat fields, a raised column, excluded samples,
// odd sizes, and the smoothing against a plain selection per window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "corrections/pattern_noise.h"
#include "corrections/raw_tables.h"

namespace {

struct frame {
    int w, h;
    std::vector<uint16_t> px;
    frame(int w_, int h_, uint16_t fill) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
    uint16_t& at(int x, int y) { return px[size_t(y) * w + x]; }
};

void run(frame& f, int white = 15000) {
    testing::internal::CaptureStdout();
    remove_pattern_noise(f.px.data(), f.w, f.h, white);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fixing pattern noise...\n");
}

// Channels at different constant levels.
frame bayer_flat(int w, int h) {
    frame f(w, h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) f.at(x, y) = uint16_t(x % 2 == y % 2 ? (x % 2 ? 2900 : 3100) : 3000);
    return f;
}

TEST(PatternNoise, FlatFramesUnchanged) {
    for (auto size : {std::pair<int, int>{64, 48}, {65, 47}, {2, 2}, {1, 9}}) {
        frame f = bayer_flat(size.first, size.second);
        frame before = f;
        run(f);
        EXPECT_EQ(f.px, before.px) << size.first << "x" << size.second;
    }
}

TEST(PatternNoise, RaisedRedColumnComesBackFlat) {
    frame f = bayer_flat(64, 48);
    frame flat = f;
    for (int y = 0; y < f.h; y += 2) f.at(20, y) += 8;  // red plane column 10
    run(f);
    EXPECT_EQ(f.px, flat.px);
}

TEST(PatternNoise, RaisedRowComesBackFlat) {
    frame f = bayer_flat(64, 48);
    frame flat = f;
    for (int x = 1; x < f.w; x += 2) f.at(x, 14) += 6;  // a green row
    run(f);
    EXPECT_EQ(f.px, flat.px);
}

// The odd last row belongs to no plane in either pass.
TEST(PatternNoise, OddHeightKeepsLastRow) {
    frame f = bayer_flat(40, 31);
    for (int x = 0; x < f.w; x++) f.at(x, 30) = uint16_t(1000 + 37 * x);
    for (int y = 0; y < f.h; y += 2) f.at(8, y) += 20;
    std::vector<uint16_t> last(f.px.end() - f.w, f.px.end());
    run(f);
    EXPECT_EQ(std::vector<uint16_t>(f.px.end() - f.w, f.px.end()), last);
    EXPECT_EQ(f.at(8, 0), 3100);
}

// Clipped pixels do not count toward their column's offset but are shifted
// by it; a column with fewer than 10 usable values moves only by the median.
TEST(PatternNoise, ClippedPixelsExcludedButShifted) {
    frame f = bayer_flat(64, 48);
    // Red plane column 10: raised by 8, with 5 clipped values left of 24 rows.
    for (int y = 0; y < f.h; y += 2) f.at(20, y) = uint16_t(y < 38 ? 15000 : 3108);
    run(f);
    for (int y = 38; y < f.h; y += 2) EXPECT_EQ(f.at(20, y), 3108) << y;  // too few samples
    for (int y = 0; y < 38; y += 2) EXPECT_EQ(f.at(20, y), 15000) << y;
    frame g = bayer_flat(64, 48);
    for (int y = 0; y < g.h; y += 2) g.at(20, y) = uint16_t(y < 10 ? 15000 : 3108);
    run(g);
    for (int y = 10; y < g.h; y += 2) EXPECT_EQ(g.at(20, y), 3100) << y;
    for (int y = 0; y < 10; y += 2) EXPECT_EQ(g.at(20, y), 14992) << y;
}

// The smoothing as the plain rule: per position, the edge-limited window
// and a selection on copies of its values.
void reference_smooth(int16_t* const p[4], int16_t* const s[4], int wp, int hp) {
    for (int j = 0; j < hp; j++) {
        std::vector<int16_t> G(wp), dr(wp), db(wp);
        for (int i = 0; i < wp; i++) {
            size_t at = size_t(j) * wp + i;
            G[i] = int16_t((p[1][at] + p[2][at]) / 2);
            dr[i] = int16_t(p[0][at] - G[i]);
            db[i] = int16_t(p[3][at] - G[i]);
        }
        for (int x = 0; x < wp; x++) {
            int t = G[x], r = x + 1, l = x - 1;
            while (r < std::min(x + 25, wp) && std::abs(G[r] - t) <= 500) r++;
            while (l >= std::max(x - 25, 0) && std::abs(G[l] - t) <= 500) l--;
            int n = r - l - 1, k = lower_median_index(n);
            auto kth = [&](const int16_t* v) {
                std::vector<int16_t> c(v + l + 1, v + r);
                return int16_t(kth_smallest_short(c.data(), n, k));
            };
            size_t at = size_t(j) * wp + x;
            int16_t s10 = kth(p[1] + size_t(j) * wp), s01 = kth(p[2] + size_t(j) * wp);
            int16_t ga = int16_t((s10 + s01) / 2);
            s[1][at] = s10;
            s[2][at] = s01;
            s[0][at] = int16_t(kth(dr.data()) + ga);
            s[3][at] = int16_t(kth(db.data()) + ga);
        }
    }
}

TEST(PatternNoise, SmoothingMatchesPlainSelection) {
  // Narrow noise, and colour values spread over most of the 16-bit range.
  for (int spread : {0, 60000}) {
    std::mt19937 rng(9);
    const int wp = 123, hp = 17;
    std::vector<int16_t> planes[4], smooth[4], expected[4];
    for (int q = 0; q < 4; q++) {
        planes[q].resize(size_t(wp) * hp);
        smooth[q].resize(planes[q].size());
        expected[q].resize(planes[q].size());
        for (size_t i = 0; i < planes[q].size(); i++) {
            int x = int(i % wp);
            // Noisy steps bigger than the edge threshold, some duplicates.
            int level = (x / 17) % 2 ? 3000 : 3700;
            if (x % 31 == 0) level = 9000;
            planes[q][i] = int16_t(level + int(rng() % 61) - 30 + (q == 3 ? int(rng() % 400) : 0));
            if (spread && q == 0) planes[q][i] = int16_t(int(rng() % spread) - spread / 2);
        }
    }
    int16_t* p[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
    int16_t* s[4] = {smooth[0].data(), smooth[1].data(), smooth[2].data(), smooth[3].data()};
    int16_t* e[4] = {expected[0].data(), expected[1].data(), expected[2].data(), expected[3].data()};
    ASSERT_TRUE(smooth_channels(p, s, wp, hp, 50));
    reference_smooth(p, e, wp, hp);
    for (int q = 0; q < 4; q++) EXPECT_EQ(smooth[q], expected[q]) << "plane " << q << " spread " << spread;
  }
}

}  // namespace
