/*
 * Turns Bayer samples into a viewable sRGB picture, or counts them into histograms. Both entry
 * points first pass the parameters through the same check, since later divisions and array indexes
 * rely on it. Developing then builds one matrix and a set of per-channel gains, gathers a camera
 * colour triple for each output pixel, from a 2 x 2 cell or a 3 x 3 neighbourhood, and hands it to
 * a shared pixel step that balances, limits, exposes, converts and encodes it. The histogram works
 * on the raw values and uses none of the colour steps.
 */
#include "products/raw_develop.h"

#include <algorithm>
#include <cmath>

namespace {

// Linear sRGB (D65) from XYZ.
const double srgb_from_xyz[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                                 0.0415560, 0.0556434,  -0.2040259, 1.0572252};

// Row-major product a * b. The result must not share storage with an input, because it is cleared
// and summed while both are still being read.
void multiply(const double a[9], const double b[9], double out[9]) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            out[i * 3 + j] = 0;
            for (int k = 0; k < 3; k++) out[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
        }
}

// Inverse by cofactors over the determinant. A determinant that is not finite or is close to zero
// is refused before anything is written.
bool invert(const double m[9], double out[9]) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    out[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    out[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    out[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    out[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    out[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    out[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    out[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    out[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    out[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    return true;
}

// Camera RGB (white balanced: the neutral maps to 1, 1, 1) to linear sRGB,
// scaled so that the neutral develops to sRGB white.
bool camera_to_srgb(const develop_params& p, double out[9]) {
    double xyz_from_camera[9];
    // The declared matrix goes from XYZ to camera, so developing needs its inverse.
    if (!invert(p.colour_matrix, xyz_from_camera)) return false;
    double m[9];
    multiply(srgb_from_xyz, xyz_from_camera, m);
    // The neutral of the camera, as sRGB: each row is scaled so that it
    // gives 1, and the columns take the neutral's own scale.
    for (int i = 0; i < 3; i++) {
        double white = 0;
        for (int k = 0; k < 3; k++) white += m[i * 3 + k] * p.neutral[k];
        // Written as a negation so that NaN is refused along with zero and negative sums.
        if (!(white > 0)) return false;
        // Each row of the result adds up to 1, so a balanced grey (g, g, g) comes out as sRGB (g,
        // g, g).
        for (int k = 0; k < 3; k++) out[i * 3 + k] = m[i * 3 + k] * p.neutral[k] / white;
    }
    return true;
}

bool describes(const uint16_t* samples, size_t count, const develop_params& p) {
    if (samples == nullptr || p.width == 0 || p.height == 0) return false;
    if (uint64_t(p.width) * p.height > count) return false;
    // Both sides of the active area must hold at least one whole 2 x 2 cell.
    if (p.right > p.width || p.bottom > p.height || p.left + 2 > p.right || p.top + 2 > p.bottom) return false;
    // The colour numbers index three-element arrays of sums and counts.
    for (uint8_t c : p.cfa)
        if (c > 2) return false;
    if (!(p.white > p.black) || !std::isfinite(p.baseline_exposure)) return false;
    // Each neutral value is a divisor in the channel gains.
    for (double n : p.neutral)
        if (!(n > 0) || !std::isfinite(n)) return false;
    return true;
}

// 8-bit sRGB of linear light 0..1 (and above: clipped), by table.
struct srgb_curve {
    static constexpr int steps = 4096;
    // One entry beyond the step count, because rounding an input just below 1 can reach index
    // 4096. An input of 0.5 reads entry 2048, which holds 188.
    uint8_t table[steps + 1];
    srgb_curve() {
        for (int i = 0; i <= steps; i++) {
            const double v = double(i) / steps;
            const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            table[i] = uint8_t(std::lround(std::clamp(s, 0.0, 1.0) * 255));
        }
    }
    uint8_t operator()(double v) const {
        // Also catches NaN, which must not reach the conversion to an index; negative light from
        // colours outside sRGB becomes 0.
        if (!(v > 0)) return 0;
        if (v >= 1) return 255;
        return table[int(v * steps + 0.5)];
    }
};

// The table is filled on the first call and shared by later ones.
const srgb_curve& curve() {
    static const srgb_curve c;
    return c;
}

struct developer {
    const uint16_t* samples;
    const develop_params& p;
    double to_srgb[9];
    double gain[3];  // per camera channel: 1 / (white - black) / neutral
    double highlight;  // white balanced level where the first channel clips
    double exposure;
    double clip_level;

    // The pattern is anchored at the active area's corner, not at the grid's, so an odd left or
    // top does not swap colours. Coordinates are those of the whole grid.
    int colour_at(uint32_t x, uint32_t y) const { return p.cfa[((y - p.top) & 1) * 2 + ((x - p.left) & 1)]; }
    uint16_t at(uint32_t x, uint32_t y) const { return samples[size_t(y) * p.width + x]; }
    // Noise below black counts as zero rather than as negative light.
    double level(uint16_t v) const { return std::max(0.0, double(v) - p.black); }

    void pixel(const double camera[3], bool clipped, bool zebra, uint32_t x, uint32_t y, uint8_t* out) const {
        if (zebra && clipped) {
            // Diagonal stripes four units wide: x + y of 0 to 3 is red, 4 to 7 black.
            const bool red = ((x + y) / 4) % 2 == 0;
            out[0] = red ? 255 : 0;
            out[1] = 0;
            out[2] = 0;
            return;
        }
        double c[3];
        // Clipped channels would tint highlights once balanced: every
        // channel stops where the first one clips, so they turn white.
        for (int k = 0; k < 3; k++) c[k] = std::min(camera[k] * gain[k], highlight) * exposure;
        for (int i = 0; i < 3; i++)
            out[i] = curve()(to_srgb[i * 3] * c[0] + to_srgb[i * 3 + 1] * c[1] + to_srgb[i * 3 + 2] * c[2]);
    }
};

}  // namespace

bool develop_raw(const uint16_t* samples, size_t sample_count, const develop_params& p, develop_size size,
                 double ev, bool zebra, developed_image* out) {
    if (!describes(samples, sample_count, p) || !std::isfinite(ev)) return false;
    // Values follow the member order of the struct; the matrix, gains and highlight are filled in
    // below. Exposure is a power of two, so one stop more doubles the light.
    developer d{samples, p, {}, {}, 0, std::exp2(ev + p.baseline_exposure), p.white};
    if (!camera_to_srgb(p, d.to_srgb)) return false;
    d.highlight = 1 / std::max({p.neutral[0], p.neutral[1], p.neutral[2]});
    for (int k = 0; k < 3; k++) d.gain[k] = 1 / (p.white - p.black) / p.neutral[k];

    // Whole cells only: an active width of 101 gives 50 cells, and the last column is dropped at
    // both sizes.
    const uint32_t cells_x = (p.right - p.left) / 2, cells_y = (p.bottom - p.top) / 2;
    if (size == develop_size::half) {
        out->width = cells_x;
        out->height = cells_y;
        out->rgb.assign(size_t(cells_x) * cells_y * 3, 0);
        for (uint32_t cy = 0; cy < cells_y; cy++)
            for (uint32_t cx = 0; cx < cells_x; cx++) {
                const uint32_t x = p.left + 2 * cx, y = p.top + 2 * cy;
                double sum[3] = {0, 0, 0};
                int n[3] = {0, 0, 0};
                bool clipped = false;
                for (uint32_t dy = 0; dy < 2; dy++)
                    for (uint32_t dx = 0; dx < 2; dx++) {
                        const uint16_t v = d.at(x + dx, y + dy);
                        const int c = d.colour_at(x + dx, y + dy);
                        sum[c] += d.level(v);
                        n[c]++;
                        // One clipped sample marks the whole cell, even if the mean of its greens
                        // lies below white.
                        clipped |= v >= d.clip_level;
                    }
                double camera[3];
                // A colour the cell pattern does not contain has no samples and develops as 0.
                for (int k = 0; k < 3; k++) camera[k] = n[k] ? sum[k] / n[k] : 0;
                d.pixel(camera, clipped, zebra, cx, cy, &out->rgb[(size_t(cy) * cells_x + cx) * 3]);
            }
        return true;
    }

    // Full size: the mean of the 3 x 3 neighbours of each missing colour.
    const uint32_t w = cells_x * 2, h = cells_y * 2;
    out->width = w;
    out->height = h;
    out->rgb.assign(size_t(w) * h * 3, 0);
    for (uint32_t oy = 0; oy < h; oy++)
        for (uint32_t ox = 0; ox < w; ox++) {
            const uint32_t x = p.left + ox, y = p.top + oy;
            double sum[3] = {0, 0, 0};
            int n[3] = {0, 0, 0};
            const int own = d.colour_at(x, y);
            const uint16_t v = d.at(x, y);
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int64_t nx = int64_t(ox) + dx, ny = int64_t(oy) + dy;
                    // Neighbours outside the output area are left out, so borders average fewer
                    // samples. Signed 64-bit coordinates keep -1 from wrapping round.
                    if (nx < 0 || ny < 0 || nx >= int64_t(w) || ny >= int64_t(h)) continue;
                    const uint32_t sx = p.left + uint32_t(nx), sy = p.top + uint32_t(ny);
                    const int c = d.colour_at(sx, sy);
                    // Neighbours of the sample's own colour are not averaged in; its own value is
                    // used as it is.
                    if (c == own) continue;
                    sum[c] += d.level(d.at(sx, sy));
                    n[c]++;
                }
            double camera[3];
            for (int k = 0; k < 3; k++) camera[k] = n[k] ? sum[k] / n[k] : 0;
            camera[own] = d.level(v);
            // Clipping is judged on this sample alone, not its neighbours. Halved coordinates give
            // the stripes the same place in the picture as at half size.
            d.pixel(camera, v >= d.clip_level, zebra, ox / 2, oy / 2, &out->rgb[(size_t(oy) * w + ox) * 3]);
        }
    return true;
}

// Counts by site of the cell, so the two greens stay apart. It covers the whole active area,
// including an odd last row or column that developing drops.
bool histogram_of_raw(const uint16_t* samples, size_t sample_count, const develop_params& p, uint32_t bins,
                      raw_histogram* out) {
    if (!describes(samples, sample_count, p) || bins == 0 || bins > 65536) return false;
    *out = raw_histogram();
    out->bins = bins;
    for (auto& c : out->counts) c.assign(bins, 0);
    const double step = (p.white - p.black) / bins;
    for (uint32_t y = p.top; y < p.bottom; y++)
        for (uint32_t x = p.left; x < p.right; x++) {
            const int site = int(((y - p.top) & 1) * 2 + ((x - p.left) & 1));
            const double v = samples[size_t(y) * p.width + x];
            if (v >= p.white) out->clipped[site]++;
            if (v <= p.black) out->at_black[site]++;
            const double bin = (v - p.black) / step;
            // Values outside the range land in the end bins as well as in their own counters. With
            // black 1000, white 5000 and 4 bins the step is 1000: 2500 falls in bin 1, 6000 in bin
            // 3.
            out->counts[site][bin <= 0 ? 0 : bin >= bins ? bins - 1 : uint32_t(bin)]++;
        }
    return true;
}
