// Deflicker: a baseline exposure that brings the median of the frame to the
// target level.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "render/frame_pipeline.h"

namespace {

// The highest level the histogram counts: one above the bit depth's top,
// as far as a 16-bit sample reaches.
uint32_t histogram_top(int bits) {
    if (bits <= 0 || bits >= 16) return 65535;
    return (uint32_t(1) << bits) + 1;
}

}  // namespace

void deflicker_exposure(frame_headers& headers, int target, const uint16_t* image, size_t size_bytes) {
    uint16_t black = static_cast<uint16_t>(headers.rawi.black_level);
    const uint32_t max = histogram_top(headers.rawi.bits_per_pixel);

    // Counters as wide as the sample count: a frame of any size has its
    // true median.
    std::vector<uint32_t> counters(size_t(max) + 1, 0);
    int64_t m = (static_cast<int64_t>(size_bytes) - 1) / 2;
    for (int64_t i = 0; i < m; i += 2) {
        uint32_t level = image[i + 1];
        if (level > max) level = max;
        counters[level]++;
    }
    uint64_t samples = uint64_t(m / 2);
    uint64_t threshold = samples / 2;

    uint32_t median = 0;
    uint64_t sum = 0;
    for (uint32_t level = 0; level <= max; level++) {
        sum += counters[level];
        if (sum > threshold) {
            median = level;
            break;
        }
    }

    float ratio = static_cast<float>(double(int64_t(target) - black) / double(int64_t(median) - black));
    double value = std::log(double(ratio)) / std::log(2.0) * 10000;
    // A non-positive or infinite ratio has no logarithm in range: the
    // exposure is then the smallest 32-bit number.
    int32_t ev = std::numeric_limits<int32_t>::min();
    if (value > -2147483649.0 && value < 2147483648.0) ev = static_cast<int32_t>(value);
    headers.rawi.baseline_ev_num = ev;
    headers.rawi.baseline_ev_den = 10000;
}
