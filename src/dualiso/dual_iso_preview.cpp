// Dual-ISO preview: finds which row pairs were exposed at the higher ISO,
// maps the bright rows linearly onto the dark rows' scale, fills clipped
// bright pixels and deep-shadow dark pixels from the rows of the other
// exposure two rows away, and scales frame and levels by 4.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "corrections/focus_pixels.h"
#include "dualiso/dual_iso.h"
#include "dualiso/frame/working_frame.h"
#include "dualiso/input_checks.h"

namespace {

// Which two line groups (row mod 4) are bright, and which groups' histograms
// serve as the dark and the bright reference of the fit.
struct pattern_type {
    int bright[2];
    int dark[2];
    int dark_reference;
    int bright_reference;
};

constexpr pattern_type PATTERN_TYPES[4] = {
    {{2, 3}, {0, 1}, 0, 2},
    {{0, 3}, {1, 2}, 1, 0},
    {{0, 1}, {2, 3}, 2, 0},
    {{1, 2}, {0, 3}, 0, 2},
};

// Sampled rows each reference group needs for the fit. A group samples one
// row in twenty, ten rows away from the other reference: with fewer rows
// (frames under about 320 rows) one row weighs more than a sixteenth of a
// histogram and the two references no longer show the same scene, so their
// quantiles pair unrelated levels and the line they give pushes whole
// frames below black.
constexpr int MIN_FIT_ROWS = 16;

// Counts per level of the sampled greens of one line group. The counters
// are 32 bits wide: a flat or clipped area of a large frame puts more than
// 65535 samples into one level.
struct level_histogram {
    uint16_t max = 0;    // highest level; samples above it count there
    uint32_t total = 0;  // the sample count the median and fit use
    int rows = 0;        // sampled rows
    std::unique_ptr<uint32_t[]> counts;
};

// Greens of every fifth row from row 4, every fourth column, away from the
// first and last four rows. Greens sit at odd x + y on a frame that starts
// with a red-green row (rggb 1) and at even x + y on one that starts with a
// green-blue row: sampling the other sites would match a red histogram
// against a blue one wherever the two reference groups differ in parity.
void sample_greens(const uint16_t* image, int w, int h, int rggb, level_histogram (&hist)[4]) {
    for (int y = 4; y < h - 4; y += 5) {
        level_histogram& g = hist[y % 4];
        const uint16_t* row = image + size_t(y) * w;
        const int c0 = (y + rggb) % 2;
        for (int x = c0; x < w; x += 4) g.counts[row[x] < g.max ? row[x] : g.max]++;
        // One less than the samples taken when w - c0 is not a multiple of 4.
        g.total += uint32_t((w - c0) / 4);
        g.rows++;
    }
}

// Samples actually counted, which can exceed `total` by one per row.
uint64_t samples_in(const level_histogram& g) {
    uint64_t sum = 0;
    for (int v = 0; v <= g.max; v++) sum += g.counts[v];
    return sum;
}

int median_of(const level_histogram& g) {
    const uint32_t half = g.total / 2;
    uint64_t sum = 0;
    for (int v = 0; v <= g.max; v++) {
        sum += g.counts[v];
        if (sum > half) return v;
    }
    return 0;
}

// The first type whose bright groups both lie above black and more than
// twice as far above it as each dark group; -1 when none does.
int classify(const level_histogram (&hist)[4], int black) {
    int m[4];
    for (int g = 0; g < 4; g++) m[g] = median_of(hist[g]) - black;
    for (int type = 0; type < 4; type++) {
        const pattern_type& p = PATTERN_TYPES[type];
        bool match = true;
        for (int b : p.bright) {
            if (m[b] <= 0) match = false;
            for (int d : p.dark)
                if (!(m[b] > 2 * m[d])) match = false;
        }
        if (match) return type;
    }
    return -1;
}

struct linear_fit {
    double a = 0, b = 0;  // dark - black ~ a * (bright - black) + b
};

// Quantile matching of the bright reference against the dark reference,
// then a weighted least-squares line through the matched levels. False when
// the samples cannot carry a line (none, or all at one bright level) or the
// line does not rise.
//
// The two histograms need not hold the same number of samples: one line
// group can get a sampled row more than another (19 against 18 rows on a
// frame of 376 rows, 49 against 48 on one of 976). Matching raw counts
// would then pair each bright level with a dark level a row's share too
// high or too low, and the limits in the bright count, taken from another
// group's total, would let the clipped level itself become a sample that
// outweighs the rest: a steep line with a large negative offset that
// pushes the shadows far below black. So each count is compared as a share
// of its own histogram, and the limits are those of the bright reference.
// Where the two hold equal counts this is the plain count matching.
bool fit_bright_to_dark(const level_histogram& dark, const level_histogram& bright, int black, int white,
                        size_t capacity, linear_fit& fit) {
    std::unique_ptr<int32_t[]> xs(new (std::nothrow) int32_t[capacity]);
    std::unique_ptr<int32_t[]> ys(new (std::nothrow) int32_t[capacity]);
    std::unique_ptr<double[]> weights(new (std::nothrow) double[capacity]);
    if (!xs || !ys || !weights) {
        fprintf(stderr, "dual_iso_preview: malloc error: %s\n", strerror(ENOMEM));
        return false;
    }
    const uint64_t dark_count = samples_in(dark), bright_count = samples_in(bright);
    const uint32_t n = bright.total;
    size_t count = 0;
    uint64_t cb = 0, cd = 0, last = 0;
    int d = 0;
    // Every bright level is visited: bounding the levels by the sample
    // count n as well would cut the fit short on frames whose groups hold
    // fewer samples than there are levels.
    for (int b = 0; b <= white; b++) {
        cb += bright.counts[b];
        while (cd * bright_count < cb * dark_count && d <= white) cd += dark.counts[d++];
        if (d >= white) break;
        if (cb - last > 100 && cb > n / 100 && double(cb) < n * 99.99 / 100 && count < capacity) {
            xs[count] = b - black;
            ys[count] = d - black;
            weights[count] = b - black + 100 > 0 ? b - black + 100 : 0;
            count++;
            last = cb;
        }
    }
    double s = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
    bool one_level = true;
    for (size_t i = 0; i < count; i++) {
        double w = weights[i], x = xs[i], y = ys[i];
        s += w;
        sx += w * x;
        sy += w * y;
        sxy += w * x * y;
        sxx += w * x * x;
        if (xs[i] != xs[0]) one_level = false;
    }
    if (count == 0 || one_level || !(s > 0)) return false;
    const double mx = sx / s, my = sy / s;
    fit.a = (sxy / s - mx * my) / (sxx / s - mx * mx);
    fit.b = my - fit.a * mx;
    return std::isfinite(fit.a) && std::isfinite(fit.b) && fit.a > 0;
}

// Rows two above and below a row always carry the other exposure.
constexpr int OTHER_EXPOSURE = 2;
// Passes over the pixel pairs: the first measures how far they lie from the
// histograms' line, each later one refits through those close to the last line.
constexpr int PAIR_FIT_PASSES = 4;
// The pairs come from the bright rows of one cycle of four rows in this many.
constexpr int PAIR_CYCLE_STEP = 4;
// Pairs further from the line than this many robust deviations are edges
// or fine detail, where the rows two apart see another part of the scene.
constexpr double PAIR_TRIM_DEVIATIONS = 3;
// Bins of the histogram of absolute residuals whose median scales the trim.
constexpr int RESIDUAL_BINS = 4096;

// The line of the histograms is good for the slope but its intercept, the
// black of the converted bright rows, misses by several raw units and by
// tens on some frame sizes: a quantile pairs levels of different rows, the
// dark rows' noise widens their histogram, and its samples weigh the
// highlights most. Every shadow then lands off black, differently in each
// frame. So the line is refitted through pixel pairs: each unclipped
// bright sample against the mean of the dark samples of its colour two
// rows above and below, which see the same scene on smooth areas. The
// deep shadows' many pairs pin the intercept to a fraction of a raw unit.
// False, leaving `fit` as it was, when the pairs cannot carry a line.
bool refit_on_pixel_pairs(const uint16_t* image, int w, int h, int type, int black, int white, linear_fit& fit) {
    std::unique_ptr<uint32_t[]> residuals(new (std::nothrow) uint32_t[RESIDUAL_BINS]);
    if (!residuals) return false;
    linear_fit line = fit;
    double trim = -1;
    for (int pass = 0; pass < PAIR_FIT_PASSES; pass++) {
        std::fill(residuals.get(), residuals.get() + RESIDUAL_BINS, 0u);
        uint64_t pairs = 0;
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int y = OTHER_EXPOSURE; y + OTHER_EXPOSURE < h; y++) {
            if ((4 - type + y) % 4 < 2 || (y / 4) % PAIR_CYCLE_STEP) continue;
            const uint16_t* row = image + size_t(y) * w;
            const uint16_t* up = row - OTHER_EXPOSURE * size_t(w);
            const uint16_t* down = row + OTHER_EXPOSURE * size_t(w);
            for (int x = 0; x < w; x++) {
                if (row[x] >= white || up[x] >= white || down[x] >= white) continue;
                const double bx = row[x] - black, dy = 0.5 * (up[x] + down[x]) - black;
                const double r = std::fabs(dy - line.a * bx - line.b);
                residuals[r < RESIDUAL_BINS - 1 ? int(r) : RESIDUAL_BINS - 1]++;
                pairs++;
                if (trim < 0 || r > trim) continue;
                n++;
                sx += bx;
                sy += dy;
                sxx += bx * bx;
                sxy += bx * dy;
            }
        }
        if (pairs == 0) return false;
        if (pass > 0) {
            const double var = sxx / n - (sx / n) * (sx / n);
            if (!(n > 2) || !(var > 0)) return false;
            line.a = (sxy / n - (sx / n) * (sy / n)) / var;
            line.b = sy / n - line.a * sx / n;
        }
        // The next trim: the median absolute residual against the line
        // this pass started from, to a bin.
        uint64_t sum = 0;
        int median = 0;
        while (median < RESIDUAL_BINS - 1 && (sum += residuals[median]) <= pairs / 2) median++;
        trim = PAIR_TRIM_DEVIATIONS * 1.4826 * (median + 0.5);
    }
    if (!std::isfinite(line.a) || !std::isfinite(line.b) || !(line.a > 0)) return false;
    fit = line;
    return true;
}

// A value on the output scale (four times the input's) as the 16-bit
// sample it is stored as. Truncating would put every converted pixel half a
// step below its level, and plain rounding still shifts a whole frame: the
// bright rows' integer levels land on a grid (a half step apart at a 3 EV
// gap) whose offset against the output steps is set by the fit, so the
// shadows' mean would move by up to a quarter step from frame to frame. An
// ordered dither, spread so that every colour and line group sees all its
// offsets, rounds each level without bias on average.
constexpr double DITHER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

uint16_t to_sample(double v, int x, int y) {
    v += (DITHER[(y >> 2) & 3][(x >> 1) & 3] + 0.5) / 16;
    if (!(v > 0)) return 0;
    if (v >= 65535) return 65535;
    return uint16_t(v);
}

// A clipped bright pixel from the rows of the other exposure two above and
// below: their mean, unless one of them lies outside the highlight (below
// the clip level: its edge), when the one that holds it stands, or the
// clip level if neither.
uint16_t held_highlight(int up, int down, int clipped) {
    if (up >= clipped && down >= clipped) return uint16_t((up + down) / 2);
    const int held = up > down ? up : down;
    return uint16_t(held > clipped ? held : clipped);
}

// Brings the bright rows onto the dark rows' scale and fills clipped bright
// pixels and deep-shadow dark pixels from the other exposure, writing every
// sample of the frame at four times its scale. Rows are done in order, so
// the row two above is already on the output scale and the row two below
// is not.
// `other` holds w values: the other exposure's level at every column of a dark row.
void convert_rows(uint16_t* image, int w, int h, int type, int black, int white, const linear_fit& fit,
                  double* other) {
    const double a = fit.a, b = fit.b;
    // Dark-scale level below which the bright rows hold the better signal.
    const double shadow = 4 * (black + 1 / (a * a) + b);
    // Where a clipped bright pixel lands on the dark scale at the least.
    const int clipped = int(4 * ((white - black) * a + black + b));
    auto conv = [&](int v) {
        double c = (v - black) * a + black + b;
        return 4 * (c < white ? c : double(white));
    };
    for (int y = 0; y < h; y++) {
        uint16_t* row = image + size_t(y) * w;
        const uint16_t* up = y >= OTHER_EXPOSURE ? row - OTHER_EXPOSURE * size_t(w) : nullptr;
        const uint16_t* down = y + OTHER_EXPOSURE < h ? row + OTHER_EXPOSURE * size_t(w) : nullptr;
        if ((4 - type + y) % 4 >= 2) {
            for (int x = 0; x < w; x++) {
                const int v = row[x];
                if (v < white)
                    row[x] = to_sample(conv(v), x, y);
                else if (y <= 2)
                    row[x] = uint16_t(4 * down[x]);
                else if (y >= h - 2)
                    row[x] = up[x];
                else
                    row[x] = held_highlight(up[x], 4 * down[x], clipped);
            }
            continue;
        }
        // A dark pixel is a deep shadow when the other exposure around it
        // says so: the rows two above and below at the columns of its
        // colour either side. Judging by its own noisy value would swap in
        // the other level exactly where its noise fell low, and by the level
        // that replaces it, exactly where that one's noise did: near the
        // threshold the dark rows would read high or low. A clipped bright
        // sample says nothing about a shadow, so beside one the pixel keeps
        // its own value: at hard edges, and from 5 stops apart everywhere, as
        // the threshold grows with the square of the ISO ratio past the level
        // where the bright rows clip.
        for (int x = 0; x < w; x++) {
            if (!down)
                other[x] = up[x];
            else if (down[x] >= white)
                other[x] = 4.0 * white;
            else
                other[x] = up ? 0.5 * (conv(down[x]) + up[x]) : conv(down[x]);
        }
        for (int x = 0; x < w; x++) {
            const int left = x >= 2 ? x - 2 : x + 2, right = x + 2 < w ? x + 2 : x - 2;
            if ((down && down[x] >= white) || 0.5 * (other[left] + other[right]) >= shadow)
                row[x] = uint16_t(4 * row[x]);
            else
                row[x] = to_sample(other[x], x, y);
        }
    }
}

}  // namespace

int dual_iso_preview(frame_headers& headers, uint16_t* image, size_t size_bytes, dual_iso_outcome* outcome) {
    if (outcome) *outcome = dual_iso_outcome();
    if (!dual_iso_input_usable("dual_iso_preview", headers, image, size_bytes)) return 0;
    const int w = headers.rawi.frame_width, h = headers.rawi.frame_height;
    const int black = uint16_t(headers.rawi.black_level);
    const int white = uint16_t(headers.rawi.white_level);

    // The phase decides which sites are green; it reads the frame only.
    const int rggb = detect_rggb(image, make_working_description(headers.rawi));
    if (rggb < 0) return 0;

    level_histogram hist[4];
    for (level_histogram& g : hist) {
        g.max = uint16_t(white);
        g.counts.reset(new (std::nothrow) uint32_t[size_t(white) + 1]());
        if (!g.counts) {
            fprintf(stderr, "dual_iso_preview: malloc error: %s\n", strerror(ENOMEM));
            return 0;
        }
    }
    sample_greens(image, w, h, rggb, hist);
    const int type = classify(hist, black);
    if (type < 0) {
        fprintf(stderr, "Could not detect dual ISO interlaced lines\n");
        return 0;
    }
    // The fit needs only the histograms, so it runs before anything in the
    // frame changes: a frame the fit cannot serve is returned untouched.
    const pattern_type& p = PATTERN_TYPES[type];
    if (hist[p.dark_reference].rows < MIN_FIT_ROWS || hist[p.bright_reference].rows < MIN_FIT_ROWS) {
        fprintf(stderr, "dual_iso_preview: %d rows are too few to match the exposures\n", h);
        fprintf(stderr, "Could not detect dual ISO interlaced lines\n");
        return 0;
    }
    linear_fit fit;
    const size_t capacity = size_t(w) * h / 100 + 1;
    if (!fit_bright_to_dark(hist[p.dark_reference], hist[p.bright_reference], black, white, capacity, fit)) {
        fprintf(stderr, "Could not detect dual ISO interlaced lines\n");
        return 0;
    }
    for (level_histogram& g : hist) g.counts.reset();

    std::unique_ptr<double[]> other(new (std::nothrow) double[size_t(w)]);
    if (!other) {
        fprintf(stderr, "dual_iso_preview: malloc error: %s\n", strerror(ENOMEM));
        return 0;
    }

    // Vertical neighbours lie in rows of the other exposure.
    repair_focus_pixels(headers, image, 1);
    refit_on_pixel_pairs(image, w, h, type, black, white, fit);
    convert_rows(image, w, h, type, black, white, fit, other.get());
    // Samples past the frame, if the buffer holds any, scale as well.
    for (size_t i = size_t(w) * h, n = size_bytes / 2; i < n; i++) image[i] = uint16_t(image[i] * 4);
    headers.rawi.black_level *= 4;
    headers.rawi.white_level *= 4;
    if (outcome) {
        outcome->green_blue_first = !rggb;
        outcome->focus_pixels_repaired = true;
    }
    return 1;
}
