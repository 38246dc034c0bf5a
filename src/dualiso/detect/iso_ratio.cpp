// Exposure matching. Every third row and column, each pixel is paired with
// the mean of the other exposure two rows above and below. The ratio is the
// power of two (in steps of 0.002 EV) that lines up the most bright-dark
// pairs from the upper range of the bright rows, with the black offset
// fixed by the two medians; the frame is then rescaled so that both
// exposures carry the dark rows' scale.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "corrections/raw_tables.h"
#include "dualiso/detect/exposure_matching.h"
#include "dualiso/tables/ev_tables20.h"

namespace {

constexpr double MAX_REFINEMENT_EV = 0.1;

// One sampled position on the 16-bit scale above black, in sampling order.
struct sample_pair {
    int dark, bright;
};

struct ratio_fit {
    double a = 0, b = 0;  // dark ~ a * bright + b, 16-bit scale above black
};

// The pairs of the ratio search as doubles, two at a time.
typedef double two_doubles __attribute__((vector_size(16)));
typedef int64_t two_masks __attribute__((vector_size(16)));
constexpr int LINE_UP_TOLERANCE = 50;

struct pair_values {
    std::unique_ptr<two_doubles[]> dark, bright;
    size_t count = 0, groups = 0;
    // False when memory is short. The last group is padded with pairs
    // that never line up.
    bool hold(const sample_pair* pairs, size_t n) {
        count = n;
        groups = (n + 1) / 2;
        dark.reset(new (std::nothrow) two_doubles[groups > 0 ? groups : 1]);
        bright.reset(new (std::nothrow) two_doubles[groups > 0 ? groups : 1]);
        if (!dark || !bright) return false;
        for (size_t g = 0; g < groups; g++)
            for (int k = 0; k < 2; k++) {
                const size_t i = 2 * g + size_t(k);
                dark[g][k] = i < n ? pairs[i].dark : 1e9;
                bright[g][k] = i < n ? pairs[i].bright : 0;
            }
        return true;
    }
    // Pairs whose dark value lies within the tolerance of a * bright + b,
    // as the truncated difference: -50 < d < 50.
    int lined_up(double a, double b) const {
        const double tol = LINE_UP_TOLERANCE;
        two_masks hits = {0, 0};
        for (size_t g = 0; g < groups; g++) {
            const two_doubles d = dark[g] - (bright[g] * a + b);
            hits -= (d > -tol) & (d < tol);
        }
        return int(hits[0] + hits[1]);
    }
};

// The pairs whose bright value lies between the 98th and the 99.9th
// percentile of the unclipped bright values.
ratio_fit search_ratio(const sample_pair* samples, size_t count, size_t capacity, int limit) {
    ratio_fit fit;
    std::unique_ptr<int[]> select(new (std::nothrow) int[count > 0 ? count : 1]);
    if (!select) {
        fprintf(stderr, "fit_iso_ratio: malloc error: %s\n", strerror(ENOMEM));
        return fit;
    }
    int n = 0;
    for (size_t i = 0; i < count; i++)
        if (samples[i].bright < limit) select[n++] = samples[i].bright;
    const int med_b = kth_smallest_capped(select.get(), n, lower_median_index(n));
    const int p98 = kth_smallest_capped(select.get(), n, int(int64_t(n) * 98 / 100));
    const int p999 = kth_smallest_capped(select.get(), n, int(n * 99.9 / 100));
    n = 0;
    for (size_t i = 0; i < count; i++)
        if (samples[i].bright < limit) select[n++] = samples[i].dark;
    const int med_d = kth_smallest_capped(select.get(), n, lower_median_index(n));

    // The pair arrays hold a fiftieth of the selection array's capacity.
    const size_t pair_capacity = capacity / 50;
    std::unique_ptr<sample_pair[]> pairs(new (std::nothrow) sample_pair[pair_capacity + 1]);
    if (!pairs) {
        fprintf(stderr, "fit_iso_ratio: malloc error: %s\n", strerror(ENOMEM));
        return fit;
    }
    size_t np = 0;
    for (size_t i = 0; i < count && np < pair_capacity; i++)
        if (samples[i].bright > p98 && samples[i].bright < p999) pairs[np++] = samples[i];
    pair_values values;
    if (!values.hold(pairs.get(), np)) {
        fprintf(stderr, "fit_iso_ratio: malloc error: %s\n", strerror(ENOMEM));
        return fit;
    }

    // Candidates near the true ratio all line up every pair within the
    // tolerance; the first of them lies at the low edge of that run, so the
    // middle of the first run of best candidates is taken.
    int best = 0, run_first = -1, run_last = -1, index = 0;
    bool in_run = false;
    for (double e = 0; e < 6; e += 0.002, index++) {
        const double a = std::pow(2.0, -e);
        const double b = med_d - med_b * a;
        const int hits = values.lined_up(a, b);
        if (hits > best) {
            best = hits;
            run_first = run_last = index;
            in_run = true;
        } else if (in_run && hits == best) {
            run_last = index;
        } else {
            in_run = false;
        }
    }
    if (best > 0) {
        // The candidate's exponent as the search reached it.
        double e = 0;
        for (int i = 0; i < (run_first + run_last) / 2; i++) e += 0.002;
        fit.a = std::pow(2.0, -e);
        fit.b = med_d - med_b * fit.a;
    }
    return fit;
}

// The search's ratio and the medians' offset are as coarse as its step and
// as the samples' quantisation (a 10-bit sample is 16 units of 14 bits), which
// leaves line groups a few percent and bright rows' own black apart. A
// least-squares line through every unclipped pair, refitted on the pairs
// within three robust deviations of the last line (edges and clipping are
// not the two exposures disagreeing), pins both down. A line that wanders
// off the search's ratio fits something other than two exposures of one
// scene and is not taken.
ratio_fit refine_ratio(const sample_pair* samples, size_t count, int limit, const ratio_fit searched) {
    ratio_fit fit = searched;
    std::unique_ptr<double[]> residual(new (std::nothrow) double[count > 0 ? count : 1]);
    if (!residual || fit.a <= 0) return fit;
    for (int pass = 0; pass < 4; pass++) {
        size_t n = 0;
        for (size_t i = 0; i < count; i++)
            if (samples[i].bright < limit)
                residual[n++] = std::fabs(samples[i].dark - (samples[i].bright * fit.a + fit.b));
        if (n < 100) return searched;
        std::nth_element(residual.get(), residual.get() + n / 2, residual.get() + n);
        const double tolerance = 3 * 1.4826 * residual[n / 2] + 1;
        double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t i = 0; i < count; i++) {
            const double x = samples[i].bright, y = samples[i].dark;
            if (samples[i].bright >= limit || std::fabs(y - (x * fit.a + fit.b)) > tolerance) continue;
            sw += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const double var = sxx / sw - (sx / sw) * (sx / sw);
        if (sw < 100 || !(var > 0)) return searched;
        const double a = (sxy / sw - (sx / sw) * (sy / sw)) / var;
        if (!(a > 0)) return searched;
        fit.a = a;
        fit.b = sy / sw - a * sx / sw;
    }
    return std::fabs(std::log2(fit.a / searched.a)) < MAX_REFINEMENT_EV ? fit : searched;
}


}  // namespace

int fit_iso_ratio(int32_t* frame, const int line_is_bright[4], const working_description& desc, int* bright_white,
                  double* ev_gap) {
    const int w = desc.width, h = desc.height, black = desc.black_level;
    const int clip = *bright_white < desc.white_level ? *bright_white : desc.white_level;
    const int b16 = black / 16;
    const int clip16 = clip / 16 - b16;
    const int limit = int(clip16 * 0.95);
    auto s = [b16](int32_t v) { return int((uint32_t(v) >> 4) & 0xFFFF) - b16; };

    // One sample per third row from the top + 2 and per third column; the
    // selection array of the measurement has (h + 2) x (w + 2) / 9 places.
    const size_t rows = h - 2 > desc.active_top + 2 ? (h - 2 - (desc.active_top + 2) + 2) / 3 : 0;
    const size_t cols = (size_t(w) + 2) / 3;
    const size_t capacity = (size_t(h) + 2) * (size_t(w) + 2) / 9;
    const size_t wanted = rows * cols < capacity ? rows * cols : capacity;
    std::unique_ptr<sample_pair[]> samples(new (std::nothrow) sample_pair[wanted + 1]);
    if (!samples) {
        fprintf(stderr, "fit_iso_ratio: malloc error: %s\n", strerror(ENOMEM));
        return 0;
    }
    size_t count = 0;
    for (int y = desc.active_top + 2; y < h - 2; y += 3) {
        const int32_t* row = frame + size_t(y) * w;
        for (int x = 0; x < w && count < wanted; x += 3) {
            const int a = s(row[x - 2 * size_t(w)]), c = s(row[x + 2 * size_t(w)]);
            int own = s(row[x]);
            const int other = a < limit && c < limit ? (a + c + 1) / 2 : clip16;
            if (other >= limit) own = clip16;
            samples[count++] = line_is_bright[y % 4] ? sample_pair{other, own} : sample_pair{own, other};
        }
    }
    const ratio_fit fit = refine_ratio(samples.get(), count, limit, search_ratio(samples.get(), count, capacity, limit));
    samples.reset();

    const double a = fit.a, bd = fit.b * 16;
    // The dark rows keep their samples: the bright rows' own black offset
    // goes with the bright rows, so that black stays the recording's.
    for (int y = 0; y < h; y++) {
        if (!line_is_bright[y % 4]) continue;
        int32_t* row = frame + size_t(y) * w;
        for (int x = 0; x < w; x++)
            if (row[x] != 0) row[x] = int32_t(clamp_raw20(std::trunc((row[x] - black) * a + black + bd)));
    }
    // Where the bright rows clip is theirs to say: the dark rows' white
    // level is only a floor when no dark sample clips, and samples of the
    // bright rows between the two are real.
    *bright_white = int(black + a * (*bright_white - black) + bd);

    const double factor = 1 / a;
    if (factor < 1.2 || !std::isfinite(factor)) {
        printf("Doesn't look like interlaced ISO\n");
        return 0;
    }
    *ev_gap = std::log2(float(factor));
    printf("ISO difference  : %.2f EV (%d)\n", *ev_gap, int(std::round(factor * 100)));
    printf("Black delta     : %.2f\n", fit.b * 0.25);
    return 1;
}
