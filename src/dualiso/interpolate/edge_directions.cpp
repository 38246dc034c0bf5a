#include "dualiso/interpolate/edge_directions.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "dualiso/interpolate/interpolation_rows.h"

const direction_point edge_directions[DIRECTION_COUNT][4] = {
    {{-4, 2}, {-2, 1}, {4, -2}, {6, -3}},  {{-3, 2}, {-1, 1}, {3, -2}, {4, -3}},
    {{-2, 2}, {-1, 1}, {2, -2}, {3, -3}},  {{-1, 2}, {-1, 1}, {1, -2}, {2, -3}},
    {{-1, 2}, {0, 1}, {1, -2}, {1, -3}},   {{0, 2}, {0, 1}, {0, -2}, {0, -3}},
    {{1, 2}, {0, 1}, {-1, -2}, {-1, -3}},  {{1, 2}, {1, 1}, {-1, -2}, {-2, -3}},
    {{2, 2}, {1, 1}, {-2, -2}, {-3, -3}},  {{3, 2}, {1, 1}, {-3, -2}, {-4, -3}},
    {{4, 2}, {2, 1}, {-4, -2}, {-6, -3}},
};

namespace {

constexpr int SEARCH_BORDER = 5;  // rows and columns left out at each side
constexpr int REACH = 5;          // columns summed on each side of the pixel
constexpr int TURN_PENALTY = 4096;
constexpr double LIT_WEIGHT = 0.8;


}  // namespace

void search_directions(const int32_t* frame, const int32_t* gray_ev, const transition_curve_table* curve,
                       int bright_clip, const int line_is_bright[4], int w, int h, uint8_t* dirs,
                       direction_counts* counts) {
    if (w <= 2 * SEARCH_BORDER || h <= 2 * SEARCH_BORDER) return;
    // Per row and direction, the running sum of the per-column term, so that
    // each pixel's score over its 11 columns is one difference. The gray
    // image is addressed as row * w + column: near the left and right edges
    // the points run into the neighbouring rows.
    std::unique_ptr<int64_t[]> running(new (std::nothrow) int64_t[size_t(DIRECTION_COUNT) * (w + 1)]);
    std::unique_ptr<uint8_t[]> wanted(new (std::nothrow) uint8_t[w]);
    std::unique_ptr<int32_t[]> terms(new (std::nothrow) int32_t[w]);
    if (!running || !wanted || !terms) return;
    for (int y = SEARCH_BORDER; y < h - SEARCH_BORDER; y++) {
        const int32_t* row = frame + size_t(y) * w;
        const bool bright = line_is_bright[y % 4];
        int first = w, last = -1;
        for (int x = SEARCH_BORDER; x < w - SEARCH_BORDER; x++) {
            bool search;
            if (bright) {
                search = row[x] >= bright_clip;
                (search ? counts->semi_overexposed : counts->unclipped)++;
            } else {
                search = curve && curve->at(clamp_raw20(row[x])) <= LIT_WEIGHT;
                (search ? counts->deep_shadow : counts->lit)++;
            }
            wanted[x] = search;
            if (search) first = first < x ? first : x, last = x;
        }
        if (last < 0) continue;

        const int dir = row_direction(line_is_bright, y);
        const int lo = first - REACH, hi = last + REACH;  // columns whose terms are summed
        for (int d = 0; d < DIRECTION_COUNT; d++) {
            const direction_point* p = edge_directions[d];
            const int32_t* g[4];
            for (int k = 0; k < 4; k++) g[k] = gray_ev + (ptrdiff_t(y) + p[k].dy * dir) * w + p[k].dx;
            // The terms first (a loop without a carried sum, done many
            // columns at a time), then their running sum. A term is at most
            // three EV differences, well inside 32 bits.
            int32_t* term = terms.get();
            for (int u = lo; u <= hi; u++)
                term[u] = std::abs(g[2][u] - g[3][u]) + std::abs(g[0][u] - g[1][u]) + std::abs(g[1][u] - g[2][u]);
            int64_t* sum = running.get() + size_t(d) * (w + 1);
            int64_t total = 0;
            sum[lo] = 0;
            for (int u = lo; u <= hi; u++) sum[u + 1] = total += term[u];
        }
        uint8_t* dir_row = dirs + size_t(y) * w;
        for (int x = first; x <= last; x++) {
            if (!wanted[x]) continue;
            int best = 0;
            int64_t best_score = 0;
            for (int d = 0; d < DIRECTION_COUNT; d++) {
                const int64_t* sum = running.get() + size_t(d) * (w + 1);
                int64_t score = sum[x + REACH + 1] - sum[x - REACH] + int64_t(std::abs(d - VERTICAL_DIRECTION)) * TURN_PENALTY;
                if (d == 0 || score < best_score) best = d, best_score = score;
            }
            dir_row[x] = uint8_t(best);
        }
    }
}
