// Pattern noise removal: column offsets of each colour plane, measured
// against an edge-preserving smooth version of the frame, are pulled toward
// the typical column; the same pass on the transposed frame removes row
// offsets. Works on plain raw offsets, with the samples taken as signed
// 16-bit values.
//
// The frame's own content must not pass for pattern noise: edges are those
// that stand out of the plane's noise (not only steps of 500 units), and a
// column is moved only when its offset is clearly above what noise explains
// and holds along the whole column, as fixed-pattern noise does, rather
// than where a patch border runs beside it.
#include "corrections/pattern_noise.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "corrections/raw_tables.h"

namespace {

constexpr int WINDOW_PARAMETER = 50;  // window from 25 left to 24 right of x
constexpr int EDGE_THRESHOLD = 500;   // raw units, the widest edge threshold
constexpr int MIN_EDGE_THRESHOLD = 8;   // raw units, for frames without noise
constexpr double WINDOW_EDGE_SIGMAS = 6;  // of the green level's noise
constexpr double GRADIENT_SIGMAS = 6;     // of the gradient's noise
constexpr int MIN_COLUMN_SAMPLES = 10;
constexpr int MIN_WINDOW = 8;          // positions a smooth value must stand on
constexpr int STEP_SPAN = 4;           // positions on each side of a step
constexpr double STEP_SIGMAS = 3;       // of the difference of their means
constexpr int COLUMN_BLOCKS = 4;       // stretches of a column that must agree
constexpr int MIN_BLOCK_SAMPLES = 2;
constexpr int MIN_VOTING_BLOCKS = 3;  // stretches with enough samples to judge
constexpr double BLOCK_SIGNIFICANCE = 2;   // standard errors of a block's median
constexpr double COLUMN_SIGNIFICANCE = 3;  // standard errors of the column's median
constexpr double MEDIAN_ERROR = 1.2533;    // sqrt(pi / 2): median versus mean
constexpr double MAD_TO_SIGMA = 1.4826;    // median absolute deviation of a normal scatter
constexpr int FINAL_MAX = 32760;

// The k-th smallest value of a sliding window, followed from one window to
// the next with a count per value. Windows usually differ by a value at each
// end, and within a window the values lie close together, so the k-th value
// moves by a few counts per position. The counts cover SPAN values around a
// base; a window whose values do not fit falls back to a selection.
struct window_counts {
    static constexpr int SPAN = 4096;
    static constexpr int PAD = 8;      // zero bytes on both sides for the 8-byte reads
    uint8_t storage[PAD + SPAN + PAD];  // a window holds at most 50 values
    uint8_t* const counts = storage + PAD;
    int base = 0;
    bool valid = false;
    int at = 0;     // index of the current k-th smallest (or a value next to it)
    int below = 0;  // window values below it

    window_counts() { memset(storage, 0, sizeof storage); }
    window_counts(const window_counts&) = delete;
    window_counts& operator=(const window_counts&) = delete;

    bool add(int v) {
        const int i = v - base;
        if (i < 0 || i >= SPAN) return false;
        counts[i]++;
        below += i < at;
        return true;
    }
    void remove(int v) {
        const int i = v - base;
        counts[i]--;
        below -= i < at;
    }
    // Counts of exactly the window's values, around the value at the window's
    // centre position; false when they do not fit.
    bool rebuild(const int16_t* v, int lo, int hi, int centre) {
        memset(counts, 0, SPAN);
        base = centre - SPAN / 2;
        at = SPAN / 2;
        below = 0;
        valid = true;
        for (int p = lo; p <= hi; p++)
            if (!add(v[p])) {
                valid = false;
                return false;
            }
        return true;
    }
    // Nearest occupied index above / below i, eight counts at a time. One
    // exists whenever these are called, so the reads stay inside the pads.
    int occupied_above(int i) const {
        for (int from = i + 1;; from += 8) {
            uint64_t word;
            memcpy(&word, counts + from, 8);
            if (word) return from + __builtin_ctzll(word) / 8;
        }
    }
    int occupied_below(int i) const {
        for (int from = i - 8;; from -= 8) {
            uint64_t word;
            memcpy(&word, counts + from, 8);
            if (word) return from + (63 - __builtin_clzll(word)) / 8;
        }
    }
    int settle(int k) {
        while (below > k) {
            at = occupied_below(at);
            below -= counts[at];
        }
        while (below + counts[at] <= k) {
            below += counts[at];
            at = occupied_above(at);
        }
        return base + at;
    }
};

int16_t select_in_window(const int16_t* v, int lo, int hi, int k) {
    int16_t copy[64];
    const int n = hi - lo + 1;
    memcpy(copy, v + lo, size_t(n) * sizeof(int16_t));
    return int16_t(kth_smallest_short(copy, n, k));
}

// Length of the run of positions from `from` in direction `step` (at most
// `limit` of them) whose green level lies within the edge threshold of t.
int run_within(const int16_t* g, int from, int step, int limit, int t, int edge) {
    int n = 0;
#if defined(__SSE2__)
    if (step > 0) {
        const __m128i hi = _mm_adds_epi16(_mm_set1_epi16(int16_t(t)), _mm_set1_epi16(int16_t(edge)));
        const __m128i lo = _mm_subs_epi16(_mm_set1_epi16(int16_t(t)), _mm_set1_epi16(int16_t(edge)));
        while (n + 8 <= limit) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + from + n));
            __m128i out = _mm_or_si128(_mm_cmpgt_epi16(x, hi), _mm_cmpgt_epi16(lo, x));
            int mask = _mm_movemask_epi8(out);
            if (mask) return n + __builtin_ctz(unsigned(mask)) / 2;
            n += 8;
        }
    } else {
        const __m128i hi = _mm_adds_epi16(_mm_set1_epi16(int16_t(t)), _mm_set1_epi16(int16_t(edge)));
        const __m128i lo = _mm_subs_epi16(_mm_set1_epi16(int16_t(t)), _mm_set1_epi16(int16_t(edge)));
        while (n + 8 <= limit) {
            // positions from - n - 7 .. from - n; the nearest is the last lane
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + from - n - 7));
            __m128i out = _mm_or_si128(_mm_cmpgt_epi16(x, hi), _mm_cmpgt_epi16(lo, x));
            int mask = _mm_movemask_epi8(out);
            if (mask) return n + (__builtin_clz(unsigned(mask)) - 16) / 2;
            n += 8;
        }
    }
#endif
    while (n < limit && std::abs(g[from + step * n] - t) <= edge) n++;
    return n;
}

struct plane_set {
    int wp = 0, hp = 0;
    std::unique_ptr<int16_t[]> p[4];  // (0,0), (1,0), (0,1), (1,1)
    bool allocate(int w, int h) {
        wp = w;
        hp = h;
        for (auto& q : p) {
            q.reset(new (std::nothrow) int16_t[size_t(wp) * hp]);
            if (!q) return false;
        }
        return true;
    }
};

constexpr int PLANE_DX[4] = {0, 1, 0, 1};
constexpr int PLANE_DY[4] = {0, 0, 1, 1};

// Lower median of a column's differences. They are 16-bit and usually
// spread over a few hundred raw units, so a count per value finds the same
// k-th smallest as a selection, in one pass; wide spreads use the selection.
struct column_median {
    static constexpr int MAX_SPAN = 4096;
    int counts[MAX_SPAN];

    int operator()(int* values, int n) {
        const int k = lower_median_index(n);
        int lo = values[0], hi = values[0];
        for (int i = 1; i < n; i++) {
            lo = std::min(lo, values[i]);
            hi = std::max(hi, values[i]);
        }
        if (hi - lo >= MAX_SPAN) return kth_smallest_int(values, n, k);
        std::fill(counts, counts + (hi - lo + 1), 0);
        for (int i = 0; i < n; i++) counts[values[i] - lo]++;
        int seen = 0;
        for (int v = 0;; v++) {
            seen += counts[v];
            if (seen > k) return lo + v;
        }
    }
};

}  // namespace

// The four smooth planes: per plane row, an edge-limited window of green
// levels; medians of the greens and of the colour differences in it.
bool smooth_channels(int16_t* const planes[4], int16_t* const smooth[4], int wp, int hp, int window, int edge,
                     uint8_t* window_sizes) {
    const int half = window / 2;
    const size_t count = size_t(wp) * hp;
    std::unique_ptr<int16_t[]> green(new (std::nothrow) int16_t[count]);
    std::unique_ptr<int16_t[]> dr(new (std::nothrow) int16_t[count]);
    std::unique_ptr<int16_t[]> db(new (std::nothrow) int16_t[count]);
    if (!green || !dr || !db) return false;
    for (size_t i = 0; i < count; i++) {
        int16_t g = int16_t((planes[1][i] + planes[2][i]) / 2);
        green[i] = g;
        dr[i] = int16_t(planes[0][i] - g);
        db[i] = int16_t(planes[3][i] - g);
    }

    std::unique_ptr<window_counts[]> tracker(new (std::nothrow) window_counts[4]);
    if (!tracker) return false;

    for (int j = 0; j < hp; j++) {
        const size_t base = size_t(j) * wp;
        const int16_t* g = green.get() + base;
        const int16_t* values[4] = {planes[1] + base, planes[2] + base, dr.get() + base, db.get() + base};
        for (int c = 0; c < 4; c++) tracker[c].valid = false;
        int lo = -1, hi = -1;  // window of the previous position; none yet
        for (int x = 0; x < wp; x++) {
            const int t = g[x];
            // Right from x + 1 below min(x + 25, wp); left from x - 1 down
            // to max(x - 25, 0); each stops before the first green level
            // more than `edge` away from t.
            const int right = run_within(g, x + 1, 1, std::min(x + half, wp) - (x + 1), t, edge);
            const int left = run_within(g, x - 1, -1, x - std::max(x - half, 0), t, edge);
            const int new_lo = x - left, new_hi = x + right;
            if (window_sizes) window_sizes[base + x] = uint8_t(new_hi - new_lo + 1);

            if (new_lo == lo && new_hi == hi) {
                for (int q = 0; q < 4; q++) smooth[q][base + x] = smooth[q][base + x - 1];
                continue;
            }
            const int k = lower_median_index(new_hi - new_lo + 1);
            const bool overlap = lo >= 0 && new_lo <= hi && lo <= new_hi;
            int16_t med[4];
            for (int c = 0; c < 4; c++) {
                window_counts& wc = tracker[c];
                const int16_t* v = values[c];
                bool ok = wc.valid && overlap;
                if (ok) {
                    for (int p = lo; p < new_lo; p++) wc.remove(v[p]);
                    for (int p = new_hi + 1; p <= hi; p++) wc.remove(v[p]);
                    for (int p = new_lo; ok && p < lo; p++) ok = wc.add(v[p]);
                    for (int p = hi + 1; ok && p <= new_hi; p++) ok = wc.add(v[p]);
                }
                if (!ok) ok = wc.rebuild(v, new_lo, new_hi, v[x]);
                med[c] = ok ? int16_t(wc.settle(k)) : select_in_window(v, new_lo, new_hi, k);
            }
            lo = new_lo;
            hi = new_hi;
            const int16_t s10 = med[0], s01 = med[1];
            const int16_t ga = int16_t((s10 + s01) / 2);
            smooth[1][base + x] = s10;
            smooth[2][base + x] = s01;
            smooth[0][base + x] = int16_t(med[2] + ga);
            smooth[3][base + x] = int16_t(med[3] + ga);
        }
    }
    return true;
}

namespace {

// The plane's noise, from the differences of horizontal neighbours (their
// median absolute value, as flat areas dominate it); 0 for a noiseless plane.
double plane_noise(const int16_t* plane, int wp, int hp) {
    constexpr int CAP = 4096;
    std::unique_ptr<uint32_t[]> counts(new (std::nothrow) uint32_t[CAP + 1]());
    if (!counts || wp < 2) return 0;
    uint64_t n = 0;
    for (int j = 0; j < hp; j++) {
        const int16_t* row = plane + size_t(j) * wp;
        for (int i = 0; i + 1 < wp; i++) counts[std::min(std::abs(row[i + 1] - row[i]), CAP)]++;
        n += uint64_t(wp - 1);
    }
    uint64_t seen = 0;
    int median = 0;
    while (median < CAP && (seen += counts[median]) <= n / 2) median++;
    return MAD_TO_SIGMA * median / std::sqrt(2.0);
}

int edge_threshold(double sigmas, double noise) {
    return int(std::clamp(sigmas * noise + 0.5, double(MIN_EDGE_THRESHOLD), double(EDGE_THRESHOLD)));
}

// The offset that a column's differences (n of them, in row order, their
// rows in `rows`) show, or 0 unless it is clearly there: the median stands
// out of the scatter of the column's own differences, and it holds along
// the column: in most stretches of it there are samples, and no stretch's
// median lies clearly short of half of it. An edge of the content beside
// the column covers only part of its length and fails that.
int column_offset(column_median& median_of, int* values, const int* rows, int n, int hp, int* scratch) {
    if (n < MIN_COLUMN_SAMPLES) return 0;
    std::copy(values, values + n, scratch);
    const int m = median_of(scratch, n);
    if (m == 0) return 0;
    for (int i = 0; i < n; i++) scratch[i] = std::abs(values[i] - m);
    const double sigma = MAD_TO_SIGMA * median_of(scratch, n);
    if (std::abs(m) < COLUMN_SIGNIFICANCE * MEDIAN_ERROR * sigma / std::sqrt(double(n))) return 0;

    const int sign = m > 0 ? 1 : -1;
    int voting = 0;
    for (int b = 0, i = 0; b < COLUMN_BLOCKS; b++) {
        const int end_row = int(int64_t(hp) * (b + 1) / COLUMN_BLOCKS);
        const int start = i;
        while (i < n && rows[i] < end_row) i++;
        const int count = i - start;
        if (count < MIN_BLOCK_SAMPLES) continue;
        voting++;
        std::copy(values + start, values + i, scratch);
        const double mb = sign * median_of(scratch, count);
        const double error = MEDIAN_ERROR * sigma / std::sqrt(double(count));
        if (mb < std::abs(m) / 2.0 - BLOCK_SIGNIFICANCE * error) return 0;
    }
    return voting >= MIN_VOTING_BLOCKS ? -m : 0;
}

// Moves every column of one plane toward the typical column.
void remove_column_offsets(int16_t* plane, const int16_t* smooth, const uint8_t* window_sizes, int wp, int hp,
                           int white_level) {
    const size_t count = size_t(wp) * hp;
    if (count == 0) return;
    const double noise = plane_noise(plane, wp, hp);
    // The gradient over four positions has twice the variance of one sample.
    const int gradient_edge = edge_threshold(GRADIENT_SIGMAS * std::sqrt(2.0), noise);
    // Usable differences, gathered column by column, with their rows.
    std::unique_ptr<int[]> samples(new (std::nothrow) int[count]);
    std::unique_ptr<int[]> sample_rows(new (std::nothrow) int[count]);
    std::unique_ptr<int[]> used(new (std::nothrow) int[wp]());
    std::unique_ptr<int[]> offset(new (std::nothrow) int[wp]);
    std::unique_ptr<int[]> scratch(new (std::nothrow) int[hp]);
    std::unique_ptr<int64_t[]> sums(new (std::nothrow) int64_t[size_t(wp) + 1]);
    if (!samples || !sample_rows || !used || !offset || !scratch || !sums) return;
    // A step of the content between the STEP_SPAN positions left and right
    // of a position, even one far below the gradient threshold, makes the
    // smooth value there a mix of two levels.
    const double step_edge = STEP_SIGMAS * noise * std::sqrt(2.0 / STEP_SPAN);
    for (int j = 0; j < hp; j++) {
        const int16_t* row = plane + size_t(j) * wp;
        sums[0] = 0;
        for (int c = 0; c < wp; c++) sums[c + 1] = sums[c] + row[c];
        for (int c = 0; c < wp; c++) {
            const size_t i = size_t(j) * wp + c;
            // The gradient runs over the plane as one sequence, so at a row's
            // ends it takes the neighbouring row's values.
            int grad = 0;
            if (i >= 2 && i + 2 < count) grad = int16_t(plane[i - 2] - plane[i + 2]);
            if (std::abs(grad) > gradient_edge || plane[i] >= white_level) continue;
            // A window of a few positions follows the value itself: its
            // difference says nothing of the column.
            if (window_sizes[i] < MIN_WINDOW) continue;
            if (c >= STEP_SPAN && c + STEP_SPAN < wp) {
                const int64_t left = sums[c] - sums[c - STEP_SPAN], right = sums[c + 1 + STEP_SPAN] - sums[c + 1];
                if (std::abs(double(right - left)) / STEP_SPAN > step_edge) continue;
            }
            const size_t at = size_t(c) * hp + used[c]++;
            samples[at] = int16_t(plane[i] - smooth[i]);
            sample_rows[at] = j;
        }
    }
    column_median median_of;
    for (int c = 0; c < wp; c++)
        offset[c] = column_offset(median_of, samples.get() + size_t(c) * hp, sample_rows.get() + size_t(c) * hp,
                                  used[c], hp, scratch.get());
    std::unique_ptr<int[]> sorted(new (std::nothrow) int[wp]);
    if (!sorted) return;
    std::copy(offset.get(), offset.get() + wp, sorted.get());
    const int m = kth_smallest_int(sorted.get(), wp, lower_median_index(wp));
    // A shift never lifts a value past the white level: clipped highlights
    // stay white.
    for (int j = 0; j < hp; j++) {
        int16_t* row = plane + size_t(j) * wp;
        for (int c = 0; c < wp; c++) {
            int v = std::clamp(row[c] + offset[c], -32767, 32767);
            v = std::clamp(v - m, 0, FINAL_MAX);
            if (v > row[c] && v > white_level) v = std::max(int(row[c]), white_level);
            row[c] = int16_t(v);
        }
    }
}

// One pass over an image of W x H samples: removes column offsets.
void pattern_noise_pass(uint16_t* image, int w, int h, int white_level) {
    const int wp = w / 2, hp = h / 2;
    if (wp == 0 || hp == 0) return;
    plane_set planes, smooth;
    if (!planes.allocate(wp, hp) || !smooth.allocate(wp, hp)) return;
    for (int q = 0; q < 4; q++)
        for (int j = 0; j < hp; j++) {
            const uint16_t* src = image + size_t(2 * j + PLANE_DY[q]) * w + PLANE_DX[q];
            int16_t* dst = planes.p[q].get() + size_t(j) * wp;
            for (int i = 0; i < wp; i++) dst[i] = int16_t(src[2 * i]);
        }
    int16_t* const p[4] = {planes.p[0].get(), planes.p[1].get(), planes.p[2].get(), planes.p[3].get()};
    int16_t* const s[4] = {smooth.p[0].get(), smooth.p[1].get(), smooth.p[2].get(), smooth.p[3].get()};
    // The window stops at edges that stand out of the green level's noise.
    std::unique_ptr<int16_t[]> green(new (std::nothrow) int16_t[size_t(wp) * hp]);
    if (!green) return;
    for (size_t i = 0; i < size_t(wp) * hp; i++) green[i] = int16_t((p[1][i] + p[2][i]) / 2);
    const int window_edge = edge_threshold(WINDOW_EDGE_SIGMAS, plane_noise(green.get(), wp, hp));
    green.reset();
    std::unique_ptr<uint8_t[]> window_sizes(new (std::nothrow) uint8_t[size_t(wp) * hp]);
    if (!window_sizes || !smooth_channels(p, s, wp, hp, WINDOW_PARAMETER, window_edge, window_sizes.get())) return;
    for (int q = 0; q < 4; q++) remove_column_offsets(p[q], s[q], window_sizes.get(), wp, hp, white_level);
    for (int q = 0; q < 4; q++)
        for (int j = 0; j < hp; j++) {
            uint16_t* dst = image + size_t(2 * j + PLANE_DY[q]) * w + PLANE_DX[q];
            const int16_t* src = planes.p[q].get() + size_t(j) * wp;
            for (int i = 0; i < wp; i++) dst[2 * i] = uint16_t(src[i]);
        }
}

// dst (h x w) = transpose of src (w x h), in tiles to stay in cache.
void transpose(const uint16_t* src, uint16_t* dst, int w, int h) {
    constexpr int TILE = 32;
    for (int y0 = 0; y0 < h; y0 += TILE)
        for (int x0 = 0; x0 < w; x0 += TILE) {
            const int y1 = std::min(y0 + TILE, h), x1 = std::min(x0 + TILE, w);
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++) dst[size_t(x) * h + y] = src[size_t(y) * w + x];
        }
}

}  // namespace

void remove_pattern_noise(uint16_t* image, int w, int h, int white_level) {
    printf("Fixing pattern noise...\n");
    if (w <= 0 || h <= 0) return;
    pattern_noise_pass(image, w, h, white_level);
    std::unique_ptr<uint16_t[]> transposed(new (std::nothrow) uint16_t[size_t(w) * h]);
    if (!transposed) return;  // only the column pass applies
    transpose(image, transposed.get(), w, h);
    pattern_noise_pass(transposed.get(), h, w, white_level);
    transpose(transposed.get(), image, h, w);
}
