// The demosaic on synthetic mosaics: flat fields, gradients, edges, fine
// diagonal texture, sizes that do not fill the tiles, and the parallel form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "demosaic/amaze.h"

namespace {

struct rgb {
    float r, g, b;
};
using scene_fn = std::function<rgb(int x, int y)>;

// Every row its own allocation, so that a read or write past a row's end or
// outside the rows is caught by the address sanitizer.
struct rows {
    std::vector<std::vector<float>> data;
    std::vector<float*> ptr;
    rows(int w, int h, float fill) : data(h, std::vector<float>(w, fill)) {
        for (auto& r : data) ptr.push_back(r.data());
    }
    float at(int x, int y) const { return data[y][x]; }
};

struct result {
    int w, h;
    rows mosaic, red, green, blue;
    result(int w_, int h_)
        : w(w_), h(h_), mosaic(w_, h_, 0), red(w_, h_, NAN), green(w_, h_, NAN), blue(w_, h_, NAN) {}
    const rows& plane(int p) const { return p == 0 ? red : p == 1 ? green : blue; }
};

// Red at even row and column, blue at odd row and column, green elsewhere.
float bayer(const rgb& c, int x, int y) { return (x % 2) != (y % 2) ? c.g : (x % 2 ? c.b : c.r); }

result demosaic(int w, int h, const scene_fn& scene, int threads = 1) {
    result res(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) res.mosaic.data[y][x] = bayer(scene(x, y), x, y);
    std::vector<const float*> in(res.mosaic.ptr.begin(), res.mosaic.ptr.end());
    testing::internal::CaptureStdout();
    if (threads == 1)
        amaze_demosaic(in.data(), res.red.ptr.data(), res.green.ptr.data(), res.blue.ptr.data(), w, h);
    else
        amaze_demosaic_parallel(in.data(), res.red.ptr.data(), res.green.ptr.data(), res.blue.ptr.data(), w, h,
                                threads);
    testing::internal::GetCapturedStdout();
    return res;
}

// Largest deviation from the scene over the pixels at least `margin` from the border.
float max_error(const result& res, const scene_fn& scene, int margin) {
    float worst = 0;
    for (int y = margin; y < res.h - margin; y++)
        for (int x = margin; x < res.w - margin; x++) {
            rgb want = scene(x, y);
            worst = std::max({worst, std::fabs(res.red.at(x, y) - want.r), std::fabs(res.green.at(x, y) - want.g),
                              std::fabs(res.blue.at(x, y) - want.b)});
        }
    return worst;
}

TEST(Amaze, UniformMosaicStaysFlatEverywhere) {
    // Highlights above 0.8 of the clip level and values above it take other
    // paths through the estimates; all must stay flat, borders included.
    for (float v : {100.0f, 20000.0f, 60000.0f, 90000.0f})
        for (auto [w, h] : {std::pair{64, 48}, std::pair{300, 200}}) {
            scene_fn flat = [v](int, int) { return rgb{v, v, v}; };
            EXPECT_LE(max_error(demosaic(w, h, flat), flat, 0), 1.0f) << v << " at " << w << "x" << h;
        }
}

TEST(Amaze, FlatColourFieldStaysFlatInAllThreePlanes) {
    scene_fn colour = [](int, int) { return rgb{30000, 18000, 9000}; };
    EXPECT_LE(max_error(demosaic(300, 200, colour), colour, 0), 1.0f);
}

TEST(Amaze, ColourGradientIsReproducedAwayFromTheBorders) {
    scene_fn ramp = [](int x, int y) {
        return rgb{8000.0f + 100 * x, 5000.0f + 120 * y, 30000.0f - 50 * x + 40 * y};
    };
    // Slopes of 50 to 120 units per pixel; a few units of error inside.
    EXPECT_LE(max_error(demosaic(300, 200, ramp), ramp, 4), 20.0f);
}

// Sizes below a tile, not multiples of the tile step, and one or two pixels
// past a tile boundary (a height of 130 is written by two tile rows).
TEST(Amaze, EveryPixelIsWrittenForAnySize) {
    std::mt19937 rng(7);
    const std::pair<int, int> sizes[] = {{1, 1},    {2, 2},    {3, 5},     {31, 31},   {7, 130},  {33, 17},
                                         {64, 48},  {128, 128}, {129, 130}, {161, 300}, {300, 129}, {257, 31}};
    for (auto [w, h] : sizes) {
        std::vector<float> noise(size_t(w) * h);
        for (float& v : noise) v = float(rng() % 65536);
        result res = demosaic(w, h, [&](int x, int y) {
            float v = noise[size_t(y) * w + x];
            return rgb{v, v, v};
        });
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    float v = res.plane(p).at(x, y);
                    ASSERT_TRUE(std::isfinite(v)) << w << "x" << h << " plane " << p << " at " << x << "," << y;
                    ASSERT_LT(std::fabs(v), 4 * 65536.0f) << w << "x" << h << " plane " << p;
                }
    }
}

// Along an edge neighbouring pixels must agree: a demosaic that alternates
// between its directional estimates leaves a zipper there.
TEST(Amaze, StraightEdgesShowNoZipper) {
    const rgb sides[2][2] = {{{30000, 30000, 30000}, {6000, 6000, 6000}},
                             {{30000, 12000, 5000}, {8000, 20000, 25000}}};
    for (int vertical = 0; vertical < 2; vertical++)
        for (int colour = 0; colour < 2; colour++)
            for (int at : {47, 48}) {
                scene_fn edge = [&](int x, int y) { return sides[colour][(vertical ? x : y) < at]; };
                result res = demosaic(96, 96, edge);
                float zipper = 0;
                for (int p = 0; p < 3; p++)
                    for (int y = 8; y < 88; y++)
                        for (int x = 8; x < 88; x++) {
                            float next = vertical ? res.plane(p).at(x, y + 1) : res.plane(p).at(x + 1, y);
                            zipper = std::max(zipper, std::fabs(res.plane(p).at(x, y) - next));
                        }
                EXPECT_LE(zipper, 20.0f) << (vertical ? "vertical" : "horizontal") << " edge at " << at
                                         << (colour ? ", coloured" : ", grey");
            }
}

// Grey stripes along a diagonal, a little below the highest frequency the
// green sites can hold: the output must stay constant along each stripe,
// not break into the labyrinth of wrongly chosen directions.
TEST(Amaze, FineDiagonalStripesAreNotTurnedIntoAMaze) {
    for (double period : {5.0, 6.0})
        for (int rising = 0; rising < 2; rising++) {
            scene_fn stripes = [&](int x, int y) {
                float v = float(20000 + 10000 * std::cos(2 * M_PI * (rising ? x + y : x - y) / period));
                return rgb{v, v, v};
            };
            result res = demosaic(128, 128, stripes);
            double sum = 0, worst = 0;
            int n = 0;
            for (int p = 0; p < 3; p++)
                for (int y = 20; y < 108; y++)
                    for (int x = 20; x < 108; x++) {
                        // The next pixel along the same stripe.
                        float along = res.plane(p).at(x + 1, rising ? y - 1 : y + 1);
                        double d = std::fabs(res.plane(p).at(x, y) - along);
                        sum += d, worst = std::max(worst, d), n++;
                    }
            // Peak to peak the stripes span 20000.
            EXPECT_LE(sum / n, 400) << "period " << period << (rising ? " rising" : " falling");
            EXPECT_LE(worst, 1600) << "period " << period << (rising ? " rising" : " falling");
        }
}

TEST(Amaze, ParallelFormGivesTheSameBytes) {
    // Textured noise; 700 x 430 has narrower tiles at the right and the bottom.
    std::mt19937 rng(11);
    const int w = 700, h = 430;
    std::vector<float> noise(size_t(w) * h);
    for (float& v : noise) v = float(rng() % 20000);
    scene_fn scene = [&](int x, int y) {
        float base = 20000 + 15000 * std::sin(x * 0.05f + y * 0.3f) + noise[size_t(y) * w + x];
        return rgb{base * 1.2f, base, base * 0.6f};
    };
    result single = demosaic(w, h, scene);
    for (int threads : {2, 3, 7, 64}) {
        result parallel = demosaic(w, h, scene, threads);
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < h; y++)
                ASSERT_EQ(0, std::memcmp(single.plane(p).data[y].data(), parallel.plane(p).data[y].data(), w * 4))
                    << threads << " threads, plane " << p << " row " << y;
    }
}

TEST(Amaze, ReportsStartAndTime) {
    rows in(40, 40, 1000), r(40, 40, 0), g(40, 40, 0), b(40, 40, 0);
    std::vector<const float*> rows_in(in.ptr.begin(), in.ptr.end());
    testing::internal::CaptureStdout();
    amaze_demosaic(rows_in.data(), r.ptr.data(), g.ptr.data(), b.ptr.data(), 40, 40);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("AMaZE interpolation ...\nAmaze took ", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 3), " s\n");
}

}  // namespace
