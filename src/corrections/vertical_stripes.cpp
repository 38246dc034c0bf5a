// Vertical stripe correction: the gain of each of the 8 column phases is
// measured once per recording against phases 0 and 1 of the same group,
// and every frame is scaled by it.
#include "corrections/vertical_stripes.h"

#include <vector>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "corrections/dither_sequence.h"

namespace {

constexpr int PHASES = 8;
constexpr int BINS = 65536;        // log ratio (b - 32768) / 32768 stops
constexpr int DARK_SAMPLE = 32;    // raw units above black
constexpr int DARK_PIXEL = 64;     // pixels at or below black + 64 are left alone
constexpr int32_t UNITY_GAIN = 65536;

struct stripe_histogram {
    std::unique_ptr<uint32_t[]> bins;  // PHASES x BINS
    uint32_t count[PHASES] = {};
    double white_limit;
    dither_sequence dither;

    // One sample: reference a, column value b, both relative to black.
    void add(int a, int b, int phase) {
        if (std::min(a, b) < DARK_SAMPLE || std::max(a, b) > white_limit) return;
        // Dither spreads integer values over their quantisation step.
        const int r1 = dither.next() % 1024;
        const int r2 = dither.next() % 1024;
        const float q = float((a + r1 / 1024.0 - 0.5) / (b + r2 / 1024.0 - 0.5));
        double bin = std::log(double(q)) / std::log(2.0) * 65536 * 0.5 + 32768;
        if (bin < 0) bin = 0;
        if (bin > BINS - 1) bin = BINS - 1;
        bins[size_t(phase) * BINS + size_t(bin)]++;
        count[phase]++;
    }
    void add(int a, int b, int phase, int times) {
        for (int t = 0; t < times; t++) add(a, b, phase);
    }
};

}  // namespace

std::shared_ptr<stripe_record> stripe_record_of(const recording& r) {
    std::shared_ptr<void> state = r.kept_state(recording::kept::stripe_gains, [] {
        stripe_record* made = new (std::nothrow) stripe_record;
        return made ? std::shared_ptr<void>(std::shared_ptr<stripe_record>(made)) : std::shared_ptr<void>();
    });
    return std::static_pointer_cast<stripe_record>(state);
}

void estimate_stripe_gains(const frame_headers& headers, stripe_record* record, const uint16_t* image) {
    if (!record || record->estimate_claimed.exchange(true)) return;
    const int w = headers.rawi.frame_width;
    const int h = headers.rawi.frame_height;
    const int black = headers.rawi.black_level;

    stripe_histogram hist;
    hist.bins.reset(new (std::nothrow) uint32_t[size_t(PHASES) * BINS]());
    if (!hist.bins) {
        record->estimate_claimed = false;  // another frame may try again
        return;
    }
    hist.white_limit = headers.rawi.white_level / 1.5;

    for (int y = 0; y < h; y++) {
        const uint16_t* row = image + size_t(y) * w;
        for (int x = 0; x < w - 10; x += 8) {
            int a[10];
            for (int k = 0; k < 10; k++) a[k] = row[x + k] - black;
            // Each phase against the references of its colour, weighted by nearness.
            hist.add(a[0], a[2], 2, 3);
            hist.add(a[8], a[2], 2, 1);
            hist.add(a[1], a[3], 3, 3);
            hist.add(a[9], a[3], 3, 1);
            hist.add(a[0], a[4], 4, 2);
            hist.add(a[8], a[4], 4, 2);
            hist.add(a[1], a[5], 5, 2);
            hist.add(a[9], a[5], 5, 2);
            hist.add(a[0], a[6], 6, 1);
            hist.add(a[8], a[6], 6, 3);
            hist.add(a[1], a[7], 7, 1);
            hist.add(a[9], a[7], 7, 3);
        }
    }

    // A phase without samples has no median; whatever the minimum count
    // says, it is not corrected.
    const uint32_t min_count = uint32_t(std::max<int64_t>(1, headers.rawi.sensor_frame_bytes / 128));
    for (int j = 0; j < PHASES; j++) {
        record->gains[j] = 0;
        if (hist.count[j] < min_count) continue;
        const uint32_t half = hist.count[j] / 2;
        const uint32_t* bins = hist.bins.get() + size_t(j) * BINS;
        uint64_t sum = 0;
        int b = 0;
        for (; b < BINS - 1; b++) {
            sum += bins[b];
            if (sum >= half) break;
        }
        record->gains[j] = int32_t(std::pow(2.0, (b - 32768) / 32768.0) * 65536);
    }
    record->gains[0] = record->gains[1] = UNITY_GAIN;
    int present = 0;
    for (int j = 2; j < PHASES; j++) {
        const double g = record->gains[j] / 65536.0;
        if (g < 0.998 || g > 1.002) present = 1;
    }
    record->stripes_present.store(present, std::memory_order_release);
}

void correct_vertical_stripes(const frame_headers& headers, stripe_record* record, uint16_t* image,
                              size_t pixel_count) {
    if (!record || !record->stripes_present.load(std::memory_order_acquire)) return;
    const int w = headers.rawi.frame_width;
    const int h = headers.rawi.frame_height;
    if (w % 8 != 0) return;
    // The buffer holds w x h samples; never scale past it.
    const size_t n = std::min(pixel_count, size_t(w) * size_t(h));
    const int black = uint16_t(headers.rawi.black_level);
    const int white = uint16_t(headers.rawi.white_level);
    int32_t gains[PHASES];
    for (int j = 0; j < PHASES; j++) gains[j] = record->gains[j];

    // black + c * (p - black) / 65536 in double precision, truncated, is
    // exactly the integer form below: the product has fewer than 53 bits.
    for (size_t i = 0; i < n; i++) {
        const int32_t c = gains[i % PHASES];
        const int p = image[i];
        if (c == 0 || p <= black + DARK_PIXEL) continue;
        int64_t v = black + ((int64_t(c) * (p - black)) >> 16);
        if (v > white) v = white;
        image[i] = uint16_t(v);
    }
}
