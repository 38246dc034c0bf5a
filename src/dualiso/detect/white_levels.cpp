// White levels from the largest sampled values of each exposure: the 11th
// largest of the dark rows, the 51st largest of the bright rows, minus a
// margin, within fixed bounds.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "corrections/raw_tables.h"
#include "dualiso/detect/exposure_matching.h"

namespace {

constexpr int MAX_WHITE = 16383;

// Negated samples, so that the k-th smallest is the k-th largest sample.
struct largest_samples {
    std::unique_ptr<int[]> values;
    int count = 0, capacity = 0;
    bool allocate(int n) {
        capacity = n;
        values.reset(new (std::nothrow) int[n > 0 ? n : 1]);
        return values != nullptr;
    }
    void add(int sample) {
        if (capacity <= 0) return;
        if (count < capacity)
            values[count++] = -sample;
        else
            values[capacity - 1] = -sample;
    }
};

int clamp_white(int v, int lowest) { return v >= MAX_WHITE ? MAX_WHITE : v <= lowest ? lowest : v; }

}  // namespace

int kth_smallest_capped(int* values, int n, int k) {
    if (n > 0 && k >= n) k = n - 1;
    return kth_smallest_int(values, n, k);
}

void estimate_white_levels(const uint16_t* image, const int line_is_bright[4], const working_description& desc,
                           int* white_dark, int* white_bright) {
    const int capacity = int(int64_t(desc.height) * desc.width / 2 / 9);
    largest_samples dark, bright;
    if (!dark.allocate(capacity) || !bright.allocate(capacity))
        fprintf(stderr, "estimate_white_levels: malloc error: %s\n", strerror(ENOMEM));
    else
        for (int y = desc.active_top; y < desc.active_bottom; y += 3) {
            const uint16_t* row = image + size_t(y) * desc.width;
            largest_samples& to = line_is_bright[y % 4] ? bright : dark;
            for (int x = desc.active_left; x < desc.active_right; x += 3) to.add(row[x]);
        }
    *white_dark = clamp_white(-kth_smallest_capped(dark.values.get(), dark.count, 10) - 100, 10000);
    *white_bright = clamp_white(-kth_smallest_capped(bright.values.get(), bright.count, 50) - 1500, 5000);
    printf("White levels    : %d %d\n", *white_dark, *white_bright);
}
