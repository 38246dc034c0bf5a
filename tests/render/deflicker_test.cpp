// The deflicker exposure: median of every second sample, 16-bit counters,
// log2 of the level ratio in units of 1/10000 stop.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

TEST(Deflicker, SixteenBitCountersWrap) {
    // 65546 samples of 2560 count as 10: without the wrap 2560 would hold
    // the median, with it the running sum passes half of the 131075 samples
    // only at 4096.
    EXPECT_EQ(exposure(levels(2048, 14), 3000, image_with({{2560, 65536 + 10}, {4096, 65530}})),
              exposure(levels(2048, 14), 3000, image_with({{4096, 100}})));
    // When the running sum never passes the threshold the median is 0,
    // below black: no logarithm.
    EXPECT_EQ(exposure(levels(2048, 14), 3000, image_with({{2560, 65537}})), -2147483647 - 1);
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
