// Edge-directed interpolations of frames with different black levels at
// the same time: each takes the demosaic lock and the edge table set in
// turn, and every result equals the same frame interpolated alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "dualiso/interpolate/interpolation.h"
#include "dualiso/planes_context.h"

namespace {

struct job {
    int black;
    std::vector<int32_t> frame, dark, bright;
    working_description desc;
};

job make_job(int black14, unsigned seed) {
    const int w = 96, h = 72, black = black14 * 64;
    job j{black, std::vector<int32_t>(size_t(w) * h), {}, {}, {w, h, black, 15000 * 64, 0, 0, h, w}};
    std::mt19937 rng(seed);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Bright rows 2 and 3 of four, some of them clipped; dark rows
            // down into the shadows.
            int level = int(rng() % 3000) + (x * 40);
            j.frame[size_t(y) * w + x] = black + (y % 4 >= 2 ? std::min(level * 8, 9000) : level / 4) * 64;
        }
    return j;
}

void interpolate(job& j) {
    const int bright_rows[4] = {0, 0, 1, 1};
    j.dark.assign(j.frame.size(), 0);
    j.bright.assign(j.frame.size(), 0);
    interpolate_edge_directed(planes_context(j.frame, j.dark, j.bright, 15000 * 64, 8000 * 64, bright_rows, j.desc));
}

TEST(InterpolationConcurrency, EdgeDirectedFramesAtOnceMatchAlone) {
    const int blacks[] = {2048, 512, 1024, 2048};
    testing::internal::CaptureStdout();
    std::vector<job> alone, together;
    for (int k = 0; k < 4; k++) {
        alone.push_back(make_job(blacks[k], 10 + k));
        interpolate(alone.back());
        together.push_back(make_job(blacks[k], 10 + k));
    }
    std::vector<std::thread> threads;
    for (job& j : together) threads.emplace_back([&j] { interpolate(j); });
    for (std::thread& t : threads) t.join();
    testing::internal::GetCapturedStdout();
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(together[k].dark, alone[k].dark) << k;
        EXPECT_EQ(together[k].bright, alone[k].bright) << k;
    }
}

}  // namespace
