// Full- and half-resolution images, the overexposure mask, the chroma
// smoothing on the working scale, the alias map and the final blending, on
// hand-made planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dualiso/merge/chroma_smooth20.h"
#include "dualiso/merge/final_blend.h"
#include "dualiso/merge/resolution_merge.h"
#include "dualiso/tables/ev_tables20.h"

namespace {

constexpr int BLACK = 2048 * 64;
constexpr int NOISE20 = 512;

// A level so many stops above black on the 20-bit scale.
int32_t stops(double ev) { return int32_t(BLACK + 64 * std::pow(2.0, ev)); }

struct planes {
    int w, h;
    working_description desc;
    std::vector<int32_t> dark, bright, full, full_smooth, half, half_smooth;
    std::vector<uint16_t> mask, alias;
    planes(int w_, int h_, int32_t dark_level, int32_t bright_level)
        : w(w_), h(h_), desc{w_, h_, BLACK, 0, 0, 0, h_, w_}, dark(size_t(w_) * h_, dark_level),
          bright(size_t(w_) * h_, bright_level), full(dark.size()), full_smooth(dark.size()), half(dark.size()),
          half_smooth(dark.size()), mask(dark.size()), alias(dark.size()) {}
    size_t at(int x, int y) const { return size_t(y) * w + x; }

    // The steps' context on these buffers, every image and map apart.
    reconstruction context() {
        reconstruction c{};
        c.desc = desc;
        c.black = BLACK;
        c.white_dark = 15000 * 64;
        c.noise20 = NOISE20;
        c.dark = dark.data();
        c.bright = bright.data();
        c.full = full.data();
        c.full_smooth = full_smooth.data();
        c.half = half.data();
        c.half_smooth = half_smooth.data();
        c.alias = alias.data();
        c.mask = mask.data();
        return c;
    }
};

struct half_run {
    int result;
    std::string out, err;
};

// blend_half_resolution with separate smoothed buffers when `chroma` is on.
half_run blend_half(planes& p, int white_dark, int bright_clip, double ev_gap, double dark_range_ev, int chroma = 0,
                    bool with_alias = false, bool with_full = true) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    half_run r;
    reconstruction c = p.context();
    c.white_dark = white_dark;
    c.bright_clip = bright_clip;
    c.ev_gap = ev_gap;
    c.dark_range_ev = dark_range_ev;
    c.chroma_smooth = chroma;
    if (!chroma) c.full_smooth = c.full, c.half_smooth = c.half;
    if (!with_full) c.full = c.full_smooth = nullptr;
    if (!with_alias) c.alias = nullptr;
    r.result = blend_half_resolution(c);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(HalfResolution, OverlapOfTheTwoRanges) {
    struct overlap_case {
        double diff;
        const char* report;
    };
    const overlap_case cases[] = {{7.77, "ISO overlap     : 4.8 EV (approx)\n"},
                                  {6.0, "ISO overlap     : 3.0 EV (approx)\n"},
                                  {2.0, "ISO overlap     : 3.0 EV (approx)\n"}};
    for (const overlap_case& c : cases) {
        planes p(16, 16, stops(5), stops(5));
        half_run r = blend_half(p, 15000 * 64, 14000 * 64, 3, 3 + c.diff);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.out, std::string(c.report) + "Half-res blending...\n") << c.diff;
    }
}

// ev_gap 3 and a dark range of 13.77 stops (white 16015 with black 2048,
// 14-bit) with an overlap of 4.77: below 2^6 above black the half image is
// the bright plane, from 2^10.77 on the dark plane, half-way in EV at
// 2^8.385.
TEST(HalfResolution, MixByTheBrightPlane) {
    const int white_dark = (2048 + 13967) * 64;
    struct mix_case {
        double bright_ev;
        double weight_of_dark;
    };
    const mix_case cases[] = {{5.5, 0}, {6.0, 0}, {8.385, 0.5}, {10.77, 1}, {11.5, 1}};
    for (const mix_case& c : cases) {
        const int32_t bright = stops(c.bright_ev), dark = stops(c.bright_ev + 0.5);
        planes p(16, 16, dark, bright);
        ASSERT_EQ(blend_half(p, white_dark, RAW20_MAX, 3, 4.77 + 3 + 3).result, 1);
        ev_tables_in_use t(EV_TABLES_HALF_RES, BLACK, white_dark);
        const double expected = t.raw(int64_t((1 - c.weight_of_dark) * t.ev(bright) + c.weight_of_dark * t.ev(dark)));
        EXPECT_NEAR(p.half[p.at(8, 8)], expected, 64 * std::pow(2.0, c.bright_ev) * 0.002) << c.bright_ev;
    }
}

TEST(FullResolution, OwnRowsExceptClippedBrightSamples) {
    planes p(8, 8, stops(9), stops(6));
    const int bright_clip = stops(8);
    p.bright[p.at(3, 2)] = bright_clip;                   // clipped, dark larger: dark
    p.bright[p.at(4, 2)] = stops(10);                     // clipped, bright larger: bright
    p.bright[p.at(5, 2)] = bright_clip - 1;               // not clipped: bright
    const int line_is_bright[4] = {0, 0, 1, 1};
    testing::internal::CaptureStdout();
    reconstruction c = p.context();
    std::copy(line_is_bright, line_is_bright + 4, c.line_is_bright);
    c.bright_clip = bright_clip;
    rebuild_full_resolution(c);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Full-res reconstruction...\n");
    EXPECT_EQ(p.full[p.at(0, 1)], stops(9));  // dark row
    EXPECT_EQ(p.full[p.at(0, 2)], stops(6));  // bright row
    EXPECT_EQ(p.full[p.at(3, 2)], stops(9));
    EXPECT_EQ(p.full[p.at(4, 2)], stops(10));
    EXPECT_EQ(p.full[p.at(5, 2)], bright_clip - 1);
}

TEST(HalfResolution, OverexposureMaskOfOneClippedPixel) {
    planes p(16, 16, stops(5), stops(5));
    const int bright_clip = stops(8);
    p.bright[p.at(7, 7)] = bright_clip;
    p.dark[p.at(1, 1)] = 15000 * 64;  // the dark rows' white, outside the smoothed area
    ASSERT_EQ(blend_half(p, 15000 * 64, bright_clip, 3, 10).result, 1);
    for (int y = 5; y <= 9; y++)
        for (int x = 5; x <= 9; x++) {
            const int dx = std::abs(x - 7), dy = std::abs(y - 7);
            const int expected = dx == 0 && dy == 0 ? 100 : dx + dy == 1 ? 80 : dx == 1 && dy == 1 ? 64 : 0;
            EXPECT_EQ(p.mask[p.at(x, y)], expected) << x << "," << y;
        }
    EXPECT_EQ(p.mask[p.at(1, 1)], 100);
    EXPECT_EQ(p.mask[p.at(2, 2)], 0);
}

// A Bayer field on the 20-bit scale: red, green and blue levels.
void bayer_field(std::vector<int32_t>& v, int w, int h, int32_t r, int32_t g, int32_t b) {
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) v[size_t(y) * w + x] = (x % 2) != (y % 2) ? g : (x % 2 ? b : r);
}

TEST(HalfResolution, ChromaSmoothingOfBothImages) {
    for (int method : {2, 3, 5}) {
        planes p(24, 24, stops(7), stops(7));
        bayer_field(p.full, p.w, p.h, stops(7), stops(8), stops(9));
        p.full[p.at(10, 12)] = stops(12);  // a red speckle
        half_run r = blend_half(p, 15000 * 64, RAW20_MAX, 3, 10, method);
        EXPECT_EQ(r.out, "ISO overlap     : 4.0 EV (approx)\nHalf-res blending...\nChroma smoothing...\n");
        EXPECT_EQ(r.err, "");
        // The speckle takes the field's red; the greens are never written.
        EXPECT_NEAR(p.full_smooth[p.at(10, 12)], stops(7), 64) << method;
        EXPECT_EQ(p.full[p.at(10, 12)], stops(12));
        EXPECT_EQ(p.full_smooth[p.at(11, 12)], stops(8));
        EXPECT_EQ(p.full_smooth[p.at(0, 0)], stops(7));  // outside the smoothed cells
    }
}

TEST(HalfResolution, UnsupportedChromaMethodLeavesPlainCopies) {
    planes p(24, 24, stops(7), stops(7));
    bayer_field(p.full, p.w, p.h, stops(7), stops(8), stops(9));
    p.full[p.at(10, 12)] = stops(12);
    half_run r = blend_half(p, 15000 * 64, RAW20_MAX, 3, 10, 4);
    EXPECT_EQ(r.err, "Unsupported chroma smooth method\nUnsupported chroma smooth method\n");
    EXPECT_EQ(p.full_smooth, p.full);
    EXPECT_EQ(p.half_smooth, p.half);
}

struct final_run {
    std::vector<int32_t> frame;
    std::string out;
};

final_run blend(planes& p, bool with_alias, bool with_full = true) {
    final_run r;
    r.frame.assign(p.dark.size(), -1);
    testing::internal::CaptureStdout();
    reconstruction c = p.context();
    c.frame = r.frame.data();
    if (!with_full) c.full = c.full_smooth = nullptr;
    if (!with_alias) c.alias = nullptr;
    blend_final(c);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

void fill(std::vector<int32_t>& v, int32_t level) { v.assign(v.size(), level); }

TEST(FinalBlend, WhereEachImageIsTaken) {
    // Bright enough (curve 1) and far above the noise, no clipping: the
    // unsmoothed full-resolution image.
    planes bright(16, 16, stops(10), stops(10));
    fill(bright.full, stops(10.2));
    fill(bright.full_smooth, stops(10.4));
    fill(bright.half_smooth, stops(9.8));
    final_run r = blend(bright, false);
    EXPECT_EQ(r.out, "Final blending...\n");
    EXPECT_NEAR(r.frame[bright.at(8, 8)], stops(10.2), 64);

    // Deep shadows (curve 0) without an alias map: the half-resolution image.
    planes shadow(16, 16, stops(3), stops(3));
    fill(shadow.full, stops(3.5));
    fill(shadow.full_smooth, stops(3.6));
    fill(shadow.half_smooth, stops(3.2));
    EXPECT_NEAR(blend(shadow, false).frame[shadow.at(8, 8)], stops(3.2), 8);

    // Dark and bright averaging at black: the half-resolution image even
    // where the alias map asks for full resolution.
    planes black(16, 16, BLACK - 640, BLACK + 640);
    fill(black.full, stops(6));
    fill(black.half_smooth, stops(4));
    black.alias.assign(black.alias.size(), 15000);
    EXPECT_NEAR(blend(black, true).frame[black.at(8, 8)], stops(4), 8);

    // An alias value of 15000 in the shadows, well above the noise: the
    // full-resolution image, smoothed version (the shadows lean to it).
    planes aliased(16, 16, stops(3), stops(13));
    fill(aliased.full, stops(12));
    fill(aliased.full_smooth, stops(12.5));
    fill(aliased.half_smooth, stops(11));
    aliased.bright.assign(aliased.bright.size(), stops(3));  // curve 0
    aliased.dark.assign(aliased.dark.size(), stops(13));     // far above the noise on average
    aliased.alias.assign(aliased.alias.size(), 15000);
    EXPECT_NEAR(blend(aliased, true).frame[aliased.at(8, 8)], stops(12.5), 64 * 32);
}

TEST(FinalBlend, WithoutFullResolutionTheHalfResolutionImageStandsIn) {
    planes p(16, 16, stops(10), stops(10));
    fill(p.half_smooth, stops(9.8));
    p.mask.assign(p.mask.size(), 100);
    final_run r = blend(p, true, false);
    for (int32_t v : r.frame) ASSERT_NEAR(v, stops(9.8), 64);
}

TEST(AliasMap, BuildFilterSmoothAndBlocks) {
    const int h = 24, w = 24;
    planes p(w, h, stops(4), stops(4));  // curve of the bright plane: 0
    fill(p.full_smooth, stops(6));
    fill(p.half_smooth, stops(6));
    // A disagreeing area of 6 x 6 pixels with a bright pixel (256 above
    // black, curve 1) inside it, a lone outlier inside the filtered rows and
    // columns, and one in row 4, which is not filtered.
    for (int y = 6; y < 12; y++)
        for (int x = 6; x < 12; x++) p.full_smooth[p.at(x, y)] = stops(8);
    p.bright[p.at(9, 9)] = stops(8);
    p.full_smooth[p.at(17, 17)] = stops(9);
    p.full_smooth[p.at(18, 4)] = stops(9);
    {
        ev_tables_in_use t(EV_TABLES_HALF_RES, BLACK, 15000 * 64);
        testing::internal::CaptureStdout();
        make_alias_map(p.alias.data(), p.full_smooth.data(), p.half_smooth.data(), p.bright.data(), NOISE20, BLACK, t,
                       p.desc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Building alias map...\nFiltering alias map...\nSmoothing alias map...\n");
    }
    for (uint16_t v : p.alias) ASSERT_LE(v, 15000);
    EXPECT_GT(p.alias[p.at(8, 8)], 0);
    EXPECT_EQ(p.alias[p.at(8, 8)], p.alias[p.at(7, 7)]);  // one 2 x 2 block
    // The bright pixel keeps 0 until the block step gives it its block's maximum.
    EXPECT_EQ(p.alias[p.at(9, 9)], p.alias[p.at(8, 8)]);
    EXPECT_EQ(p.alias[p.at(17, 17)], 0);
    EXPECT_GT(p.alias[p.at(18, 4)], 0);
    EXPECT_EQ(p.alias[p.at(2, 20)], 0);
}

TEST(AliasMap, SmallFramesAreNotFilteredOrSmoothed) {
    const int h = 12, w = 24;
    planes p(w, h, stops(4), stops(4));
    fill(p.full_smooth, stops(6));
    fill(p.half_smooth, stops(6));
    p.full_smooth[p.at(10, 6)] = stops(8);  // a lone outlier survives without filtering
    ev_tables_in_use t(EV_TABLES_HALF_RES, BLACK, 15000 * 64);
    testing::internal::CaptureStdout();
    make_alias_map(p.alias.data(), p.full_smooth.data(), p.half_smooth.data(), p.bright.data(), NOISE20, BLACK, t,
                   p.desc);
    testing::internal::GetCapturedStdout();
    const uint16_t v = p.alias[p.at(10, 6)];
    EXPECT_GT(v, 0);
    EXPECT_EQ(p.alias[p.at(11, 7)], v);  // its 2 x 2 block
    EXPECT_EQ(p.alias[p.at(12, 6)], 0);
}

}  // namespace
