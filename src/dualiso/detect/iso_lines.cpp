// Bright rows have a wider distribution of levels than dark rows: the same
// scene spread over more levels. Each group's width is measured between a
// low and a high percentile of its greens.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "dualiso/detect/exposure_matching.h"

namespace {

constexpr int LEVELS = 16384;
constexpr int TOP_LEVEL = 10000;  // the walk stops when a group gets here
// A quarter of a stop, the smallest gap the exposure matching accepts.
constexpr double MIN_SPREAD_RATIO = 1.19;

}  // namespace

int classify_iso_lines(const uint16_t* image, int rggb, const working_description& desc, int line_is_bright[4]) {
    std::unique_ptr<uint32_t[]> hist(new (std::nothrow) uint32_t[4 * LEVELS]());
    if (!hist) {
        fprintf(stderr, "classify_iso_lines: malloc error: %s\n", strerror(ENOMEM));
        return 0;
    }
    const int w = desc.width;
    for (int y = (desc.active_top + 3) / 4 * 4; y < desc.height / 4 * 4; y++) {
        const uint16_t* row = image + size_t(y) * w;
        uint32_t* h = hist.get() + (y % 4) * LEVELS;
        for (int x = (y + 1) % 2; x < w; x += 2) h[row[x] & 0x3FFF]++;
    }
    uint64_t n = 0;
    for (int v = 0; v < LEVELS; v++) n += hist[v];
    const uint64_t limit = uint64_t(n * 0.998), early = uint64_t(n * 0.05);
    const int black = desc.black_level;
    const int threshold = black + (TOP_LEVEL - black) / 4;

    uint64_t acc[4] = {0, 0, 0, 0};
    int pos[4] = {0, 0, 0, 0}, low[4] = {0, 0, 0, 0};
    for (uint64_t k = 0; k < limit; k++) {
        for (int g = 0; g < 4; g++)
            while (acc[g] < k && pos[g] < LEVELS) acc[g] += hist[g * LEVELS + pos[g]++];
        if (k < early && *std::max_element(pos, pos + 4) < threshold) std::copy(pos, pos + 4, low);
        if (*std::max_element(pos, pos + 4) >= TOP_LEVEL) break;
    }
    int spread[4], sorted[4];
    for (int g = 0; g < 4; g++) sorted[g] = spread[g] = pos[g] - low[g];
    std::sort(sorted, sorted + 4);
    const int middle = (sorted[1] + sorted[2]) / 2;
    int bright_count = 0;
    for (int g = 0; g < 4; g++) {
        line_is_bright[g] = spread[g] > middle;
        bright_count += line_is_bright[g];
    }
    printf("ISO pattern     : %c%c%c%c %s\n", line_is_bright[0] ? 'B' : 'd', line_is_bright[1] ? 'B' : 'd',
           line_is_bright[2] ? 'B' : 'd', line_is_bright[3] ? 'B' : 'd', rggb ? "RGGB" : "GBRG");
    if (bright_count != 2) {
        printf("Bright/dark detection error\n");
        return 0;
    }
    if (line_is_bright[0] == line_is_bright[2] || line_is_bright[1] == line_is_bright[3]) {
        printf("Interlacing method not supported\n");
        return 0;
    }
    // Two groups always lie above the middle; only a clear step between the
    // narrowest bright group and the widest dark one makes them bright rows.
    if (sorted[2] < MIN_SPREAD_RATIO * sorted[1]) {
        printf("Bright and dark lines too alike (spreads %d %d %d %d)\n", spread[0], spread[1], spread[2], spread[3]);
        return 0;
    }
    return 1;
}
