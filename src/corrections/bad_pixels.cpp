// Bad pixel repair: cold pixels far below black and hot pixels far above
// their same-colour neighbours are replaced by an order statistic of the
// eight nearest same-colour pixels.
#include "corrections/bad_pixels.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "corrections/raw_tables.h"

namespace {

constexpr int BORDER = 6;           // never changed
constexpr int COLD_MARGIN = 96;     // raw units below black
constexpr int BRIGHT_FLOOR = 96;    // raw units above black
constexpr int HOT_MARGIN = 65536;   // 2 stops against the second largest
constexpr int REALLY_BAD_MARGIN = 32768;  // 1 stop against the third largest

// For every raw value p, the smallest raw value v with
// raw2ev[v] >= raw2ev[p] - margin. A neighbour n satisfies
// raw2ev[p] - raw2ev[n] > margin exactly when n < limit[p]. Comparing raw
// values keeps the per-pixel test free of table lookups, and the black-level
// entry (the most negative one) simply counts as far darker than p, with no
// 32-bit subtraction that could overflow.
void build_darker_limits(const int* raw2ev, int margin, std::vector<uint16_t>& limit) {
    limit.resize(65536);
    int v = 0;
    for (int p = 0; p < 65536; p++) {
        int64_t target = int64_t(raw2ev[p]) - margin;
        while (v < 65535 && int64_t(raw2ev[v]) < target) v++;
        limit[p] = uint16_t(v);
    }
}

// The limits depend only on the black level and the margin, which stay the
// same from frame to frame of a recording, so each rendering thread keeps
// the last table it built instead of building one per frame.
const uint16_t* darker_limits(const int* raw2ev, int black, int margin) {
    struct cached_limits {
        int black = -1;
        int margin = 0;
        std::vector<uint16_t> limit;
    };
    thread_local cached_limits cache;
    if (cache.black != black || cache.margin != margin) {
        build_darker_limits(raw2ev, margin, cache.limit);
        cache.black = black;
        cache.margin = margin;
    }
    return cache.limit.data();
}

typedef uint16_t u16_lanes __attribute__((vector_size(16)));
constexpr int SCREEN_LANES = 8;

inline u16_lanes load_lanes(const uint16_t* p) {
    u16_lanes v;
    memcpy(&v, p, sizeof v);
    return v;
}

// maybe[x] = 1 for x in [from, to) where the pixel may be bad.
void screen_row(const uint16_t* up, const uint16_t* row, const uint16_t* down, int from, int to, int black,
                int stops, int needed, int cold_limit, int bright_floor, uint8_t* maybe) {
    int x = from;
    if (cold_limit >= 0 && bright_floor < 65535) {
        const u16_lanes vblack = u16_lanes{} + uint16_t(black);
        const u16_lanes vcold = u16_lanes{} + uint16_t(cold_limit);
        const u16_lanes vfloor = u16_lanes{} + uint16_t(bright_floor);
        const u16_lanes one = u16_lanes{} + 1, two = u16_lanes{} + 2;
        const u16_lanes vneeded = u16_lanes{} + uint16_t(needed);
        for (; x + SCREEN_LANES <= to; x += SCREEN_LANES) {
            u16_lanes p = load_lanes(row + x);
            u16_lanes above = p > vblack ? p - vblack : u16_lanes{};
            u16_lanes t = vblack + (above >> stops) + two;
            u16_lanes reaching = (u16_lanes)(-(load_lanes(up + x - 2) >= t)) & one;
            reaching += (u16_lanes)(-(load_lanes(up + x) >= t)) & one;
            reaching += (u16_lanes)(-(load_lanes(up + x + 2) >= t)) & one;
            reaching += (u16_lanes)(-(load_lanes(row + x - 2) >= t)) & one;
            reaching += (u16_lanes)(-(load_lanes(row + x + 2) >= t)) & one;
            reaching += (u16_lanes)(-(load_lanes(down + x - 2) >= t)) & one;
            reaching += (u16_lanes)(-(load_lanes(down + x) >= t)) & one;
            reaching += (u16_lanes)(-(load_lanes(down + x + 2) >= t)) & one;
            u16_lanes flag = (u16_lanes)((p < vcold) | ((p > vfloor) & (reaching < vneeded)));
            for (int l = 0; l < SCREEN_LANES; l++) maybe[x + l] = uint8_t(flag[l] & 1);
        }
    }
    for (; x < to; x++) {
        const int p = row[x];
        const int t = black + ((p > black ? p - black : 0) >> stops) + 2;
        int reaching = (up[x - 2] >= t) + (up[x] >= t) + (up[x + 2] >= t) + (row[x - 2] >= t) +
                       (row[x + 2] >= t) + (down[x - 2] >= t) + (down[x] >= t) + (down[x + 2] >= t);
        maybe[x] = uint8_t((p < cold_limit) | ((p > bright_floor) & (reaching < needed)));
    }
}

// k-th largest (0-based) of the eight neighbours.
int kth_largest(const int* values, int k) {
    int negated[8];
    for (int i = 0; i < 8; i++) negated[i] = -values[i];
    return -kth_smallest_int(negated, 8, k);
}

}  // namespace

void repair_bad_pixels(const frame_headers& headers, uint16_t* image, bool really_bad) {
    const int black = headers.rawi.black_level;
    const int* raw2ev = get_raw2ev(black);
    if (!raw2ev) return;
    const int w = headers.rawi.frame_width;
    const int h = headers.rawi.frame_height;
    if (h < 2 * BORDER + 1 || w < 2 * BORDER + 1) return;

    // Mode 1 repairs p when p is more than 2 stops above the second-largest
    // neighbour. Mode 2 repairs when p is more than 1 stop above the second
    // or the third largest; the third is never above the second, so that is
    // "more than 1 stop above the third", which also covers the 2-stop test.
    // Either way: repair when fewer than `needed` neighbours reach limit[p].
    const uint16_t* limit = darker_limits(raw2ev, black, really_bad ? REALLY_BAD_MARGIN : HOT_MARGIN);
    const int needed = really_bad ? 3 : 2;
    const int cold_limit = black - COLD_MARGIN;
    const int bright_floor = black + BRIGHT_FLOOR;

    // A cheap screen, written so that it vectorises, marks the pixels that
    // may need repair. It compares raw values with black + ((p - black) >>
    // stops) + 2, which is never below limit[p]: the truncations of both
    // tables together stay under 2 raw steps there. A pixel it passes over
    // has enough neighbours above limit[p] and needs nothing.
    const int stops = really_bad ? 1 : 2;
    std::vector<uint8_t> maybe(size_t(w) + 2);
    for (int y = BORDER; y < h - BORDER; y++) {
        uint16_t* up = image + size_t(y - 2) * w;
        uint16_t* row = image + size_t(y) * w;
        uint16_t* down = image + size_t(y + 2) * w;
        screen_row(up, row, down, BORDER, w - BORDER, black, stops, needed, cold_limit, bright_floor,
                   maybe.data());
        for (int x = BORDER; x < w - BORDER; x++) {
            if (!maybe[x]) continue;
            const int p = row[x];
            if (p > bright_floor) {
                const int lim = limit[p];
                int reaching = (up[x - 2] >= lim) + (up[x] >= lim) + (up[x + 2] >= lim) +
                               (row[x - 2] >= lim) + (row[x + 2] >= lim) +
                               (down[x - 2] >= lim) + (down[x] >= lim) + (down[x + 2] >= lim);
                if (reaching >= needed) continue;
            } else if (p >= cold_limit) {
                continue;
            }
            // Values read now include repairs made earlier in this pass; the
            // pixel two to the right was screened against the old value.
            int n[8] = {up[x - 2], up[x], up[x + 2], row[x - 2], row[x + 2], down[x - 2], down[x], down[x + 2]};
            row[x] = uint16_t(p < cold_limit ? kth_largest(n, 3)    // upper median
                                             : kth_largest(n, 2));  // third largest
            maybe[x + 2] = 1;
        }
    }
}
