// The alias map: where the full- and half-resolution images disagree by
// more than the noise in a pixel that is not bright enough to take the
// full-resolution image anyway, the half-resolution image is aliasing fine
// detail. Single outliers are filtered out, the map is smoothed and taken
// as the maximum of each 2 x 2 block.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "dualiso/frame/frame_buffers.h"
#include "dualiso/merge/final_blend.h"

namespace {

constexpr int ALIAS_LIMIT = 15000;
constexpr double BRIGHT_ENOUGH = 0.8;

// The 37 same-colour positions of a disc of radius 6.
struct offset {
    int dy, dx;
};
constexpr offset FOOTPRINT[37] = {
    {-6, -2}, {-6, 0}, {-6, 2},                                    //
    {-4, -4}, {-4, -2}, {-4, 0}, {-4, 2}, {-4, 4},                 //
    {-2, -6}, {-2, -4}, {-2, -2}, {-2, 0}, {-2, 2}, {-2, 4}, {-2, 6},  //
    {0, -6},  {0, -4},  {0, -2},  {0, 0},  {0, 2},  {0, 4},  {0, 6},   //
    {2, -6},  {2, -4},  {2, -2},  {2, 0},  {2, 2},  {2, 4},  {2, 6},   //
    {4, -4},  {4, -2},  {4, 0},   {4, 2},  {4, 4},                     //
    {6, -2},  {6, 0},   {6, 2},
};

// The 6th largest of the footprint's values (what kth_smallest_int with
// k = 5 gives on the negated values): up to five bright outliers go. Most
// of a map is 0, so a footprint with fewer than six values above 0 is
// settled without sorting.
int sixth_largest(const uint16_t* centre, int w) {
    uint16_t values[37];
    int above = 0;
    for (int k = 0; k < 37; k++) {
        values[k] = centre[long(FOOTPRINT[k].dy) * w + FOOTPRINT[k].dx];
        above += values[k] > 0;
    }
    if (above < 6) return 0;
    uint16_t top[6] = {0, 0, 0, 0, 0, 0};  // descending
    for (uint16_t v : values) {
        if (v <= top[5]) continue;
        int j = 5;
        while (j > 0 && top[j - 1] < v) {
            top[j] = top[j - 1];
            j--;
        }
        top[j] = v;
    }
    return top[5];
}

// Counts of the values above 0 along each row, over the positions of the
// row's parity up to a column: a footprint's count is the sum of seven
// runs, so that most footprints are settled (fewer than six values above 0)
// without loading their 37 values.
struct nonzero_counts {
    frame_buffer<uint16_t> counts;  // per row: w + 2 entries, entry x + 2 counts columns <= x
    int w = 0;
    bool build(const uint16_t* alias, int width, int height) {
        w = width;
        counts.reset(size_t(width + 2) * height);
        if (!counts) return false;
        for (int y = 0; y < height; y++) {
            uint16_t* c = counts.get() + size_t(y) * (width + 2);
            const uint16_t* a = alias + size_t(y) * width;
            c[0] = c[1] = 0;
            for (int x = 0; x < width; x++) c[x + 2] = uint16_t(c[x] + (a[x] > 0));
        }
        return true;
    }
    // Values above 0 at x - r, x - r + 2, ..., x + r of row y.
    int run(int y, int x, int r) const {
        const uint16_t* c = counts.get() + size_t(y) * (w + 2);
        return c[x + r + 2] - c[x - r];
    }
    int footprint(int y, int x) const {
        return run(y - 6, x, 2) + run(y - 4, x, 4) + run(y - 2, x, 6) + run(y, x, 6) + run(y + 2, x, 6) +
               run(y + 4, x, 4) + run(y + 6, x, 2);
    }
};

// The smoothing kernel: each sum's weights (per 1024) are applied
// separately and each product divided separately.
int64_t smoothed(const uint16_t* c, int w) {
    const int64_t t = c[-2] + c[2] + c[-2 * w] + c[2 * w];
    const int64_t s = c[-2 * w - 2] + c[-2 * w + 2] + c[2 * w - 2] + c[2 * w + 2];
    const int64_t u = c[-6] + c[6] + c[-6 * w] + c[6 * w];
    const int64_t r = c[-2 * w - 6] + c[-2 * w + 6] + c[2 * w - 6] + c[2 * w + 6] + c[-6 * w - 2] + c[-6 * w + 2] +
                      c[6 * w - 2] + c[6 * w + 2];
    return c[0] + 139 * u / 1024 + 820 * t / 1024 + 421 * t / 1024 + 674 * s / 1024 + 657 * s / 1024 +
           173 * s / 1024 + 111 * r / 1024 + 57 * r / 1024;
}

}  // namespace

void make_alias_map(uint16_t* alias, const int32_t* full_smooth, const int32_t* half_smooth, const int32_t* bright,
                    int noise20, int black, const ev_tables_in_use& tables, const working_description& desc) {
    if (!alias) return;
    std::shared_ptr<const transition_curve_table> curve = transition_curve(black);
    printf("Building alias map...\n");
    const int w = desc.width, h = desc.height;
    const size_t n = size_t(w) * h;
    auto needs_map = [&](size_t i) { return curve->at(int(uint32_t(bright[i]) & RAW20_MAX)) <= BRIGHT_ENOUGH; };
    // Without a full-resolution image there is nothing to prefer to the
    // half-resolution one, and the map stays 0.
    const bool compare = full_smooth && curve;
    if (compare)
        for (size_t i = 0; i < n; i++) {
            if (!needs_map(i)) continue;
            const int64_t f = full_smooth[i], q = half_smooth[i];
            int64_t d = std::llabs(f - q) - (3 * int64_t(noise20)) / 2;
            d = d > 0 ? d / 2 : 0;
            const int64_t ev = std::llabs(int64_t(tables.ev(f)) - tables.ev(q)) / 16;
            int64_t a = d < ev ? d : ev;
            alias[i] = uint16_t(a < 65530 ? a : 65530);
        }

    frame_buffer<uint16_t> copy(n);
    if (copy) memcpy(copy.get(), alias, n * sizeof *alias);
    printf("Filtering alias map...\n");
    nonzero_counts nonzero;
    const bool counted = compare && copy && h > 12 && nonzero.build(alias, w, h);
    if (compare && copy && h > 12)
        for (int y = 6; y < h - 6; y++)
            for (int x = 6; x < w - 6; x++) {
                const size_t i = size_t(y) * w + x;
                if (!needs_map(i)) continue;
                copy[i] = counted && nonzero.footprint(y, x) < 6 ? 0 : uint16_t(sixth_largest(alias + i, w));
            }
    printf("Smoothing alias map...\n");
    if (compare && copy && h > 12)
        for (int y = 6; y < h - 6; y++)
            for (int x = 6; x < w - 6; x++) {
                const size_t i = size_t(y) * w + x;
                if (!needs_map(i)) continue;
                const int64_t v = smoothed(copy.get() + i, w);
                alias[i] = uint16_t(v < 65535 ? v : 65535);
            }
    for (int y = 2; y <= h - 3; y += 2)
        for (int x = 2; x <= w - 3; x += 2) {
            uint16_t* a = alias + size_t(y) * w + x;
            uint16_t m = a[0];
            if (a[1] > m) m = a[1];
            if (a[w] > m) m = a[w];
            if (a[w + 1] > m) m = a[w + 1];
            if (m > ALIAS_LIMIT) m = ALIAS_LIMIT;
            a[0] = a[1] = a[w] = a[w + 1] = m;
        }
}
