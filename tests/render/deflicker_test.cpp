// The deflicker exposure: median of every second sample, log2 of the level ratio in units of 1/10000 stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "krx_writer/scene_capture.h"
#include "render/frame_pipeline.h"

namespace {

frame_headers levels(int black, int bits) {
    frame_headers h;
    memset(&h, 0, sizeof h);
    h.rawi.black_level = black;
    h.rawi.bits_per_pixel = bits;
    return h;
}

// An image whose sampled pixels (odd indices) hold `count` copies of each
// level in turn; the even ones hold a level that must not matter.
std::vector<uint16_t> image_with(const std::vector<std::pair<uint16_t, uint32_t>>& runs) {
    std::vector<uint16_t> image;
    for (const auto& run : runs)
        for (uint32_t i = 0; i < run.second; i++) {
            image.push_back(65535);
            image.push_back(run.first);
        }
    return image;
}

int32_t exposure(frame_headers h, int target, const std::vector<uint16_t>& image) {
    deflicker_exposure(h, target, image.data(), image.size() * 2);
    EXPECT_EQ(h.rawi.baseline_ev_den, 10000);
    return h.rawi.baseline_ev_num;
}

TEST(Deflicker, WorkedExample) {
    EXPECT_EQ(exposure(levels(2048, 14), 3000, image_with({{2560, 1000}})), 8948);
    // The median, not the mean: a bright minority does not move it.
    EXPECT_EQ(exposure(levels(2048, 14), 3000, image_with({{2560, 700}, {9000, 300}})), 8948);
}

TEST(Deflicker, RatioWithoutALogarithmGivesTheSmallestNumber) {
    const int32_t smallest = -2147483647 - 1;
    struct {
        const char* name;
        int target;
        uint16_t median;
    } cases[] = {
        {"median below black", 3000, 2000},
        {"median at black", 3000, 2048},
        {"target at black", 2048, 2560},
        {"target below black", 1000, 2560},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exposure(levels(2048, 14), c.target, image_with({{c.median, 500}})), smallest) << c.name;
}

TEST(Deflicker, CountersDoNotWrap) {
    // More than 65535 samples share a level: it still holds the median.
    EXPECT_EQ(exposure(levels(2048, 14), 3000, image_with({{2560, 65536 + 10}, {4096, 65530}})), 8948);
    EXPECT_EQ(exposure(levels(2048, 14), 3000, image_with({{2560, 65537}})), 8948);
}

// The chart at each size and bit depth, clipped at black or not: the
// exposure is log2((target - black) / (median - black)) of the true (lower)
// median of the sampled pixels, within 0.01 EV.
TEST(Deflicker, ChartExposureIsThatOfTheTrueMedian) {
    struct level_case {
        int bits, black, white;
        bool clip_at_black;
    };
    const level_case levels_of_all[] = {
        {8, 16, 250, false},    {10, 128, 1000, true},   {12, 512, 4000, false},
        {14, 2048, 15000, true}, {14, 2048, 15000, false}, {16, 8192, 60000, false},
    };
    struct {
        uint16_t w, h;
    } sizes[] = {{64, 32}, {1920, 1080}, {3840, 2160}};
    std::mt19937 rng(7);
    std::normal_distribution<double> unit(0, 1);
    std::vector<double> gaussians(65521);
    for (double& g : gaussians) g = unit(rng);
    for (const auto& size : sizes) {
        krx_recording_plan plan;
        plan.width = size.w;
        plan.height = size.h;
        // Radiance through the camera, in units of one stop below the
        // chart's top grey step; each case exposes, adds noise and clips.
        const std::vector<float> signal = scene_signal(plan, scene_chart(), scene_capture());
        for (const level_case& c : levels_of_all) {
            const double exposure = 0.9 * double(c.white - c.black) / (1 << 13);
            const double noise = c.bits <= 8 ? 1 : 4;
            std::vector<uint16_t> image(signal.size());
            for (size_t i = 0; i < image.size(); i++) {
                double v = std::round(c.black + exposure * signal[i] + noise * gaussians[(i * 40503u) % gaussians.size()]);
                image[i] = uint16_t(std::clamp(v, c.clip_at_black ? double(c.black) : 0.0, double(c.white)));
            }

            std::vector<uint16_t> sampled;
            for (size_t i = 1; i < image.size(); i += 2) sampled.push_back(image[i]);
            const size_t k = sampled.size() % 2 ? sampled.size() / 2 : sampled.size() / 2 - 1;
            std::nth_element(sampled.begin(), sampled.begin() + k, sampled.end());
            const int median = sampled[k];
            const int target = c.black + (c.white - c.black) / 4;
            const double expected = std::log2(double(target - c.black) / (median - c.black));

            frame_headers h = levels(c.black, c.bits);
            deflicker_exposure(h, target, image.data(), image.size() * 2);
            EXPECT_NEAR(h.rawi.baseline_ev_num / 10000.0, expected, 0.01)
                << size.w << "x" << size.h << ", " << c.bits << " bits, median " << median
                << (c.clip_at_black ? ", clipped at black" : "");
        }
    }
}

TEST(Deflicker, LevelsAboveTheTopAreClamped) {
    // 14 bits: the top counter is 16385; a level above it counts there.
    int32_t clamped = exposure(levels(2048, 14), 3000, image_with({{60000, 100}}));
    int32_t at_top = exposure(levels(2048, 14), 3000, image_with({{16385, 100}}));
    EXPECT_EQ(clamped, at_top);
    EXPECT_LT(clamped, 0);
}

TEST(Deflicker, TinyImages) {
    const int32_t smallest = -2147483647 - 1;
    std::vector<uint16_t> none;
    frame_headers h = levels(2048, 14);
    deflicker_exposure(h, 3000, none.data(), 0);
    EXPECT_EQ(h.rawi.baseline_ev_num, smallest);
    std::vector<uint16_t> one = {5000};
    EXPECT_EQ(exposure(levels(2048, 14), 3000, one), smallest);  // no samples: median 0
    // Two pixels: the second is the one sample, and the threshold is 0.
    std::vector<uint16_t> two = {0, 2560};
    EXPECT_EQ(exposure(levels(2048, 14), 3000, two), 8948);
}

}  // namespace
