// Dual-ISO preview: finds which row pairs were exposed at the higher ISO,
// maps the bright rows linearly onto the dark rows' scale, fills clipped
// bright pixels and deep-shadow dark pixels from the rows of the other
// exposure two rows away, and scales frame and levels by 4.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "corrections/focus_pixels.h"
#include "dualiso/dual_iso.h"
#include "dualiso/input_checks.h"
#include "dualiso/working_frame.h"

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

// A computed value as the 16-bit sample it is stored as.
uint16_t to_sample(double v) {
    if (!(v > 0)) return 0;
    if (v >= 65535) return 65535;
    return uint16_t(v);
}

// A clipped bright pixel from the rows of the other exposure two above and
// below: their mean, unless one of them lies outside the highlight (below
// the clip level: its edge), when the one that holds it stands, or the clip level if neither.
uint16_t held_highlight(int up, int down, int clipped) {
    if (up >= clipped && down >= clipped) return uint16_t((up + down) / 2);
    const int held = up > down ? up : down;
    return uint16_t(held > clipped ? held : clipped);
}

void convert_rows(uint16_t* image, int w, int h, int type, int black, int white, const linear_fit& fit) {
    const double a = fit.a, b = fit.b;
    const uint16_t shadow = to_sample(black + 1 / (a * a) + b);
    // Where a clipped bright pixel lands on the dark scale at the least.
    const int clipped = int(to_sample((white - black) * a + black + b));
    auto conv = [&](int v) {
        double c = (v - black) * a + black + b;
        return c < white ? c : double(white);
    };
    for (int y = 0; y < h; y++) {
        uint16_t* row = image + size_t(y) * w;
        // Rows two above and below always carry the other exposure; the
        // row above has already been brought to the dark scale.
        const uint16_t* up = y >= 2 ? row - 2 * size_t(w) : nullptr;
        const uint16_t* down = y + 2 < h ? row + 2 * size_t(w) : nullptr;
        const bool bright = (4 - type + y) % 4 >= 2;
        for (int x = 0; x < w; x++) {
            const int v = row[x];
            if (bright) {
                if (v < white)
                    row[x] = to_sample(conv(v));
                else if (y <= 2)
                    row[x] = down[x];
                else if (y >= h - 2)
                    row[x] = up[x];
                else
                    row[x] = held_highlight(up[x], down[x], clipped);
            } else if (v < shadow) {
                // A clipped bright sample says nothing about a shadow, so
                // beside one the pixel keeps its own value: at hard edges,
                // and from 5 stops apart everywhere, as the threshold grows
                // with the square of the ISO ratio past the level where the
                // bright rows clip.
                if (y <= 2) {
                    if (down[x] < white) row[x] = to_sample(conv(down[x]));
                } else if (y >= h - 2) {
                    row[x] = up[x];
                } else if (down[x] < white) {
                    row[x] = to_sample((conv(down[x]) + up[x]) * 0.5);
                }
            }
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

    // Vertical neighbours lie in rows of the other exposure.
    repair_focus_pixels(headers, image, 1);
    convert_rows(image, w, h, type, black, white, fit);
    for (size_t i = 0, n = size_bytes / 2; i < n; i++) image[i] = uint16_t(image[i] * 4);
    headers.rawi.black_level *= 4;
    headers.rawi.white_level *= 4;
    if (outcome) {
        outcome->green_blue_first = !rggb;
        outcome->focus_pixels_repaired = true;
    }
    return 1;
}
