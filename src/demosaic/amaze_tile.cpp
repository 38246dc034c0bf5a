// The steps of the demosaic on one tile. All arithmetic is single precision
// and written in the order the formulas give, so that every build and every
// thread count produces the same bytes.
#include "demosaic/amaze_tile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace amaze {

namespace {

constexpr int TS = tile_size;
constexpr int full_bytes = TS * TS * 4;
constexpr int half_bytes = TS * (TS / 2) * 4;
constexpr int flag_bytes = TS * (TS / 2);
constexpr int gap = 64;
// Room for 22 full float arrays and the flags, gaps between the arrays and
// the alignment of the start.
constexpr size_t block_bytes = 22 * size_t(full_bytes) + flag_bytes + 23 * gap + 63;

template <typename F>
inline F sq(F x) {
    return x * x;
}
inline float half(float x) { return x * 0.5f; }
// x limited to the closed interval between a and b, in either order.
inline float clamp2(float x, float a, float b) {
    float lo = a < b ? a : b, hi = a < b ? b : a;
    return x < lo ? lo : (x > hi ? hi : x);
}
inline bool ratio_usable(float q) { return std::fabs(1.0f - q) < ratio_limit; }

// Four sites side by side. The per-site formulas below are templates over
// float and this type, so a row's columns are worked on four at a time and
// the columns left over one at a time, with the same operations in the same
// order either way.
typedef float lanes __attribute__((vector_size(16)));
constexpr int LANES = 4;

template <typename F>
inline F at(const float* p) {
    return *p;
}
template <>
inline lanes at<lanes>(const float* p) {
    lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void put(float* p, float v) { *p = v; }
inline void put(float* p, lanes v) { std::memcpy(p, &v, sizeof v); }

// Per-lane forms of the helpers above, for both types.
template <typename F>
inline F abs_of(F x) {
    return x < 0.0f ? -x : x;
}
template <typename F>
inline F min_of(F a, F b) {
    return b < a ? b : a;
}
template <typename F>
inline F limit_between(F x, F a, F b) {
    F lo = a < b ? a : b, hi = a < b ? b : a;
    return x < lo ? lo : (x > hi ? hi : x);
}

// +1 at green sites, -1 at red and blue ones, for the sites from (rr, cc) on.
template <typename F>
inline F green_sign(int rr, int cc);
template <>
inline float green_sign<float>(int rr, int cc) {
    return ((rr + cc) & 1) ? 1.0f : -1.0f;
}
template <>
inline lanes green_sign<lanes>(int rr, int cc) {
    float first = green_sign<float>(rr, cc);
    return lanes{first, -first, first, -first};
}

// Runs f(kind, cc, i) for the columns first ... last - 1 of tile row rr,
// four at a time (kind a lanes value), then one at a time (kind a float).
template <typename Kernel>
inline void for_columns(int rr, int first, int last, Kernel&& f) {
    int cc = first;
    for (; cc + LANES <= last; cc += LANES) f(lanes{}, cc, rr * TS + cc);
    for (; cc < last; cc++) f(0.0f, cc, rr * TS + cc);
}

// Mirror p into 0 ... n - 1 about the first and the last position, as often
// as needed, so margins wider than the image still read inside it.
int reflect(int p, int n) {
    if (n == 1) return 0;
    int period = 2 * (n - 1);
    p %= period;
    if (p < 0) p += period;
    return p < n ? p : period - p;
}

struct tile_span {
    int top, left, rn, cn;
};

// Step 1: the tile's mosaic / 65535 and the known greens, margins mirrored.
void fill(workspace& ws, const tile_span& t, const float* const* raw, int width, int height) {
    int cols[TS];
    for (int cc = 0; cc < t.cn; cc++) cols[cc] = reflect(t.left + cc, width);
    for (int rr = 0; rr < t.rn; rr++) {
        const float* row = raw[reflect(t.top + rr, height)];
        float* mos = ws.mos + rr * TS;
        float* green = ws.green + rr * TS;
        for (int cc = 0; cc < t.cn; cc++) {
            float v = row[cols[cc]] / 65535.0f;
            mos[cc] = v;
            if ((rr + cc) & 1) green[cc] = v;
        }
    }
}

// Step 2: vertical and horizontal gradient weights.
void gradients(workspace& ws, const tile_span& t) {
    const float* mos = ws.mos;
    for (int rr = 2; rr < t.rn - 2; rr++)
        for (int cc = 2, i = rr * TS + cc; cc < t.cn - 2; cc++, i++) {
            float c = mos[i];
            float dh = std::fabs(mos[i + 1] - mos[i - 1]);
            float dv = std::fabs(mos[i + V1] - mos[i - V1]);
            ws.vwt0[i] = eps + std::fabs(mos[i + V2] - c) + std::fabs(c - mos[i - V2]) + dv;
            ws.hwt0[i] = eps + std::fabs(mos[i + 2] - c) + std::fabs(c - mos[i - 2]) + dh;
            ws.gradsq[i] = dh * dh + dv * dv;
        }
}

// Step 3: diagonal gradients, at the slot of each red or blue site.
void diagonal_gradients(workspace& ws, const tile_span& t) {
    const float* c = ws.mos;
    for (int rr = 6; rr < t.rn - 6; rr++)
        for (int cc = 6, i = rr * TS + cc; cc < t.cn - 6; cc += 2, i += 2) {
            int s = i >> 1;
            if ((rr & 1) == 0) {
                ws.pgrad[s] = std::fabs(c[i + P1] - c[i - P1]);
                ws.mgrad[s] = std::fabs(c[i + M1] - c[i - M1]);
                ws.psq[s] = sq(c[i + 1] - c[i + 1 - P1]) + sq(c[i + 1] - c[i + 1 + P1]);
                ws.msq[s] = sq(c[i + 1] - c[i + 1 - M1]) + sq(c[i + 1] - c[i + 1 + M1]);
            } else {
                ws.psq[s] = sq(c[i] - c[i - P1]) + sq(c[i] - c[i + P1]);
                ws.msq[s] = sq(c[i] - c[i - M1]) + sq(c[i] - c[i + M1]);
                ws.pgrad[s] = std::fabs(c[i + 1 + P1] - c[i + 1 - P1]);
                ws.mgrad[s] = std::fabs(c[i + 1 + M1] - c[i + 1 - M1]);
            }
        }
}

// Ratio of a neighbour to the average of the two sites around it, weighted
// by their gradients (step 4).
template <typename F>
inline F ratio(F near, F c, F far, F w_far, F w) {
    return near * (w_far + w) / (w_far * (eps + c) + w * (eps + far));
}

// Step 4: directional estimates of green and the colour differences. Near
// clipping the Hamilton-Adams estimates stand in for the ratio ones, which
// makes the differences the Hamilton-Adams ones as well.
void directional_estimates(workspace& ws, const tile_span& t) {
    const float* m = ws.mos;
    const float* vw = ws.vwt0;
    const float* hw = ws.hwt0;
    for (int rr = 4; rr < t.rn - 4; rr++)
        for_columns(rr, 4, t.cn - 4, [&](auto kind, int cc, int i) {
            using F = decltype(kind);
            F c = at<F>(m + i);
            F up = at<F>(m + i - V1), up2 = at<F>(m + i - V2), down = at<F>(m + i + V1), down2 = at<F>(m + i + V2);
            F left = at<F>(m + i - 1), left2 = at<F>(m + i - 2), right = at<F>(m + i + 1), right2 = at<F>(m + i + 2);
            F w_v = at<F>(vw + i), w_h = at<F>(hw + i);
            F q_u = ratio(up, c, up2, at<F>(vw + i - V2), w_v);
            F q_d = ratio(down, c, down2, at<F>(vw + i + V2), w_v);
            F q_l = ratio(left, c, left2, at<F>(hw + i - 2), w_h);
            F q_r = ratio(right, c, right2, at<F>(hw + i + 2), w_h);
            F ha_u = up + (c - up2) * 0.5f;
            F ha_d = down + (c - down2) * 0.5f;
            F ha_l = left + (c - left2) * 0.5f;
            F ha_r = right + (c - right2) * 0.5f;
            F w_left = at<F>(hw + i - 1), w_up = at<F>(vw + i - V1);
            F hbal = w_left / (w_left + at<F>(hw + i + 1));
            F vbal = w_up / (at<F>(vw + i + V1) + w_up);
            F gv_ha = vbal * ha_d + (1.0f - vbal) * ha_u;
            F gh_ha = hbal * ha_r + (1.0f - hbal) * ha_l;
            auto highlight = (c > highlight_level) | (gv_ha > highlight_level) | (gh_ha > highlight_level);
            F ar_u = highlight ? ha_u : (abs_of(1.0f - q_u) < ratio_limit ? c * q_u : ha_u);
            F ar_d = highlight ? ha_d : (abs_of(1.0f - q_d) < ratio_limit ? c * q_d : ha_d);
            F ar_l = highlight ? ha_l : (abs_of(1.0f - q_l) < ratio_limit ? c * q_l : ha_l);
            F ar_r = highlight ? ha_r : (abs_of(1.0f - q_r) < ratio_limit ? c * q_r : ha_r);
            F gv = vbal * ar_d + (1.0f - vbal) * ar_u;
            F gh = hbal * ar_r + (1.0f - hbal) * ar_l;
            // Green minus red or blue: c - g at green sites, g - c elsewhere
            // (the negation is exact).
            F sign = green_sign<F>(rr, cc);
            put(ws.vdiff + i, sign * (c - gv));
            put(ws.hdiff + i, sign * (c - gh));
            put(ws.vdiff_ha + i, sign * (c - gv_ha));
            put(ws.hdiff_ha + i, sign * (c - gh_ha));
            put(ws.vspread + i, min_of(sq(ha_u - ha_d), sq(ar_u - ar_d)));
            put(ws.hspread + i, min_of(sq(ha_l - ha_r), sq(ar_l - ar_r)));
        });
}

template <typename F>
inline F spread3(F a, F b, F c) {
    return 3.0f * (a * a + b * b + c * c) - sq(a + b + c);
}

// A green-minus-colour difference d whose green estimate g = c - d overshoots
// c (d > 0) is pulled toward the neighbours' range at a green site.
inline float bound_at_green(float d, float c, float lo, float hi) {
    float g = c - d;
    if (d > 0) {
        if (3.0f * d > g + c) {
            d = c - clamp2(g, lo, hi);
        } else {
            float w = 1.0f - 3.0f * d / (eps + g + c);
            d = w * d + (1.0f - w) * (c - clamp2(g, lo, hi));
        }
    }
    if (g > clip_level) d = c - clamp2(g, lo, hi);
    return d;
}

// The same at a red or blue site, where the green estimate is g = d + c.
inline float bound_at_colour(float d, float c, float lo, float hi) {
    float g = d + c;
    if (d < 0) {
        if (3.0f * d < -(g + c)) {
            d = clamp2(g, lo, hi) - c;
        } else {
            float w = 1.0f + 3.0f * d / (eps + g + c);
            d = w * d + (1.0f - w) * (clamp2(g, lo, hi) - c);
        }
    }
    if (g > clip_level) d = clamp2(g, lo, hi) - c;
    return d;
}

// Both bounds on whole lanes: every form computed, the one that applies
// selected, for green and for red/blue sites alike.
inline lanes bound_by_site(lanes d, lanes c, lanes lo, lanes hi, lanes sign) {
    lanes g_green = c - d, g_colour = d + c;
    lanes hard_green = c - limit_between(g_green, lo, hi);
    lanes hard_colour = limit_between(g_colour, lo, hi) - c;
    lanes w_green = 1.0f - 3.0f * d / (eps + g_green + c);
    lanes w_colour = 1.0f + 3.0f * d / (eps + g_colour + c);
    lanes soft_green = w_green * d + (1.0f - w_green) * hard_green;
    lanes soft_colour = w_colour * d + (1.0f - w_colour) * hard_colour;
    lanes green = d > 0.0f ? (3.0f * d > g_green + c ? hard_green : soft_green) : d;
    lanes colour = d < 0.0f ? (3.0f * d < -(g_colour + c) ? hard_colour : soft_colour) : d;
    green = g_green > clip_level ? hard_green : green;
    colour = g_colour > clip_level ? hard_colour : colour;
    return sign > 0.0f ? green : colour;
}
inline float bound_by_site(float d, float c, float lo, float hi, float sign) {
    return sign > 0 ? bound_at_green(d, c, lo, hi) : bound_at_colour(d, c, lo, hi);
}

// Step 5: Hamilton-Adams where it varies less, then saturation bounds, in
// place in raster order, so a site sees the final values of the sites
// before it. The horizontal differences depend only on the row's earlier
// sites and the vertical ones only on the rows above, so they are two
// passes: the horizontal one site by site, the vertical one across lanes.
void choose_and_bound(workspace& ws, const tile_span& t) {
    const float* m = ws.mos;
    float* hd = ws.hdiff;
    float* vd = ws.vdiff;
    const float* hda = ws.hdiff_ha;
    const float* vda = ws.vdiff_ha;
    for (int rr = 4; rr < t.rn - 4; rr++)
        for (int cc = 4, i = rr * TS + cc; cc < t.cn - 4; cc++, i++) {
            float hdiff = hd[i];
            if (spread3(hda[i - 2], hda[i], hda[i + 2]) < spread3(hd[i - 2], hdiff, hd[i + 2])) hdiff = hda[i];
            hd[i] = bound_by_site(hdiff, m[i], m[i - 1], m[i + 1], green_sign<float>(rr, cc));
        }
    for (int rr = 4; rr < t.rn - 4; rr++)
        for_columns(rr, 4, t.cn - 4, [&](auto kind, int cc, int i) {
            using F = decltype(kind);
            F vdiff = at<F>(vd + i), vdiff_ha = at<F>(vda + i);
            F ha_spread = spread3(at<F>(vda + i - V2), vdiff_ha, at<F>(vda + i + V2));
            F spread = spread3(at<F>(vd + i - V2), vdiff, at<F>(vd + i + V2));
            vdiff = ha_spread < spread ? vdiff_ha : vdiff;
            vdiff = bound_by_site(vdiff, at<F>(m + i), at<F>(m + i - V1), at<F>(m + i + V1), green_sign<F>(rr, cc));
            put(vd + i, vdiff);
            put(ws.vhgap + i, sq(vdiff - at<F>(hd + i)));
        });
}

// Visits the red and blue sites of the tile rows and columns first ... n - 1 - first.
template <typename F>
inline void for_colour_sites(const tile_span& t, int first, F&& f) {
    for (int rr = first; rr < t.rn - first; rr++)
        for (int cc = first + (rr & 1), i = rr * TS + cc; cc < t.cn - first; cc += 2, i += 2) f(rr, cc, i);
}

inline float sum4(const float* a, int i, int k0, int k1, int k2, int k3) {
    return a[i + k0] + a[i + k1] + a[i + k2] + a[i + k3];
}

// Step 6: the weight between the vertical and the horizontal estimate.
void direction_weights(workspace& ws, const tile_span& t) {
    const float* vd = ws.vdiff;
    const float* hd = ws.hdiff;
    const float* vs = ws.vspread;
    const float* hs = ws.hspread;
    const float* vw = ws.vwt0;
    const float* hw = ws.hwt0;
    for_colour_sites(t, 6, [&](int, int, int i) {
        float s_u = vd[i] + vd[i - V1] + vd[i - V2] + vd[i - V3];
        float s_d = vd[i] + vd[i + V1] + vd[i + V2] + vd[i + V3];
        float s_l = hd[i] + hd[i - 1] + hd[i - 2] + hd[i - 3];
        float s_r = hd[i] + hd[i + 1] + hd[i + 2] + hd[i + 3];
        float var_u = sq(vd[i] - s_u) + sq(vd[i - V1] - s_u) + sq(vd[i - V2] - s_u) + sq(vd[i - V3] - s_u);
        float var_d = sq(vd[i] - s_d) + sq(vd[i + V1] - s_d) + sq(vd[i + V2] - s_d) + sq(vd[i + V3] - s_d);
        float var_l = sq(hd[i] - s_l) + sq(hd[i - 1] - s_l) + sq(hd[i - 2] - s_l) + sq(hd[i - 3] - s_l);
        float var_r = sq(hd[i] - s_r) + sq(hd[i + 1] - s_r) + sq(hd[i + 2] - s_r) + sq(hd[i + 3] - s_r);
        float hbal = hw[i - 1] / (hw[i - 1] + hw[i + 1]);
        float vbal = vw[i - V1] / (vw[i + V1] + vw[i - V1]);
        float vvar = eps2 + vbal * var_d + (1.0f - vbal) * var_u;
        float hvar = eps2 + hbal * var_r + (1.0f - hbal) * var_l;
        float vvar2 = eps2 + vbal * (vs[i] + vs[i + V1] + vs[i + V2]) + (1.0f - vbal) * (vs[i] + vs[i - V1] + vs[i - V2]);
        float hvar2 = eps2 + hbal * (hs[i] + hs[i + 1] + hs[i + 2]) + (1.0f - hbal) * (hs[i] + hs[i - 1] + hs[i - 2]);
        float mix_var = hvar / (vvar + hvar);
        float mix_spread = hvar2 / (vvar2 + hvar2);
        bool agree = (0.5f - mix_var) * (0.5f - mix_spread) > 0;
        ws.vhmix[i >> 1] =
            agree && std::fabs(0.5f - mix_spread) < std::fabs(0.5f - mix_var) ? mix_var : mix_spread;
    });
}

// Step 7: flags the sites whose colour-difference gap is large against the
// local gradient energy: texture near the Nyquist frequency.
void nyquist_test(workspace& ws, const tile_span& t) {
    const float* g = ws.vhgap;
    const float* s = ws.gradsq;
    for_colour_sites(t, 6, [&](int, int, int i) {
        float gap_sum = wq_odd[0] * g[i] + wq_odd[1] * sum4(g, i, -M1, P1, -P1, M1) +
                        wq_odd[2] * sum4(g, i, -V2, -2, 2, V2) + wq_odd[3] * sum4(g, i, -M2, P2, -P2, M2);
        float grad_sum = wq_grad[0] * s[i] + wq_grad[1] * sum4(s, i, -V1, 1, -1, V1) +
                         wq_grad[2] * sum4(s, i, -M1, P1, -P1, M1) + wq_grad[3] * sum4(s, i, -V2, -2, 2, V2) +
                         wq_grad[4] * (s[i - V2 - 1] + s[i - V2 + 1] + s[i - V1 - 2] + s[i - V1 + 2] +
                                       s[i + V1 - 2] + s[i + V1 + 2] + s[i + V2 - 1] + s[i + V2 + 1]) +
                         wq_grad[5] * sum4(s, i, -M2, P2, -P2, M2);
        if (gap_sum - nyq_factor * grad_sum > 0) ws.nyq[i >> 1] = 1;
    });
}

// Step 8: majority vote of a site and its eight red/blue neighbours, in place.
void nyquist_cleanup(workspace& ws, const tile_span& t) {
    uint8_t* f = ws.nyq;
    for_colour_sites(t, 8, [&](int, int, int i) {
        int n = f[i >> 1] + f[(i - V2) >> 1] + f[(i - M1) >> 1] + f[(i + P1) >> 1] + f[(i - 2) >> 1] +
                f[(i + 2) >> 1] + f[(i - P1) >> 1] + f[(i + M1) >> 1] + f[(i + V2) >> 1];
        if (n > 4) f[i >> 1] = 1;
        if (n < 4) f[i >> 1] = 0;
    });
}

// Step 9: in flagged areas the direction weight comes from the curvature
// statistics of the flagged same-colour sites around.
void area_interpolation(workspace& ws, const tile_span& t) {
    const float* c = ws.mos;
    const uint8_t* f = ws.nyq;
    for_colour_sites(t, 8, [&](int, int, int i) {
        if (!f[i >> 1]) return;
        float sum_h = 0, sum_v = 0, ssq_h = 0, ssq_v = 0, n = 0;
        for (int a = -6; a <= 6; a += 2)
            for (int b = -6; b <= 6; b += 2) {
                int j = i + a * TS + b;
                if (!f[j >> 1]) continue;
                sum_h += c[j] - half(c[j - 1] + c[j + 1]);
                sum_v += c[j] - half(c[j - V1] + c[j + V1]);
                ssq_h += half(sq(c[j] - c[j - 1]) + sq(c[j] - c[j + 1]));
                ssq_v += half(sq(c[j] - c[j - V1]) + sq(c[j] - c[j + V1]));
                n += 1;
            }
        float hvar = eps2 + std::fabs(n * ssq_h - sum_h * sum_h);
        float vvar = eps2 + std::fabs(n * ssq_v - sum_v * sum_v);
        ws.vhmix[i >> 1] = hvar / (vvar + hvar);
    });
}

inline float diagonal_mean(const float* a, int i) {
    return (a[(i - M1) >> 1] + a[(i + P1) >> 1] + a[(i - P1) >> 1] + a[(i + M1) >> 1]) / 4.0f;
}

// Step 10: green at red and blue sites from the two directional differences.
void green_at_colour_sites(workspace& ws, const tile_span& t) {
    const float* c = ws.mos;
    float* g = ws.green;
    for_colour_sites(t, 8, [&](int, int, int i) {
        int s = i >> 1;
        float alt = diagonal_mean(ws.vhmix, i);
        if (std::fabs(0.5f - ws.vhmix[s]) < std::fabs(0.5f - alt)) ws.vhmix[s] = alt;
        float mix = ws.vhmix[s];
        ws.gr_diff[s] = ws.hdiff[i] * (1.0f - mix) + ws.vdiff[i] * mix;
        g[i] = c[i] + ws.gr_diff[s];
        if (ws.nyq[s]) {
            ws.hcurv[s] = sq(g[i] - half(g[i - 1] + g[i + 1]));
            ws.vcurv[s] = sq(g[i] - half(g[i - V1] + g[i + V1]));
        } else {
            ws.hcurv[s] = 0;
            ws.vcurv[s] = 0;
        }
    });
}

inline float quincunx_nyq(const float* a, int i) {
    return eps2 + wq_nyq[0] * a[i >> 1] +
           wq_nyq[1] * (a[(i - M1) >> 1] + a[(i + P1) >> 1] + a[(i - P1) >> 1] + a[(i + M1) >> 1]) +
           wq_nyq[2] * (a[(i - V2) >> 1] + a[(i - 2) >> 1] + a[(i + 2) >> 1] + a[(i + V2) >> 1]) +
           wq_nyq[3] * (a[(i - M2) >> 1] + a[(i + P2) >> 1] + a[(i - P2) >> 1] + a[(i + M2) >> 1]);
}

// Step 11: flagged sites mix the directions by the other direction's curvature.
void nyquist_refinement(workspace& ws, const tile_span& t) {
    for_colour_sites(t, 8, [&](int, int, int i) {
        int s = i >> 1;
        if (!ws.nyq[s]) return;
        float nq_h = quincunx_nyq(ws.hcurv, i);
        float nq_v = quincunx_nyq(ws.vcurv, i);
        ws.gr_diff[s] = (ws.hdiff[i] * nq_v + ws.vdiff[i] * nq_h) / (nq_v + nq_h);
        ws.green[i] = ws.mos[i] + ws.gr_diff[s];
    });
}

// One diagonal estimate of the other chroma colour: ratio when usable, else
// Hamilton-Adams.
inline float diagonal_estimate(float c, float near, float far) {
    float q = 2.0f * near / (eps + c + far);
    return ratio_usable(q) ? c * q : near + half(c - far);
}

// An estimate e below the site's value c is pulled toward its neighbours'
// range; above the clip level it is limited to it (steps 12 and 13).
inline float bound_below(float e, float c, float lo, float hi) {
    if (e < c) {
        if (2.0f * e < c) {
            e = clamp2(e, lo, hi);
        } else {
            float w = 2.0f * (c - e) / (eps + e + c);
            e = w * e + (1.0f - w) * clamp2(e, lo, hi);
        }
    }
    if (e > clip_level) e = clamp2(e, lo, hi);
    return e;
}

// Step 12: diagonal estimates of the chroma colour the site lacks.
void diagonal_estimates(workspace& ws, const tile_span& t) {
    const float* m = ws.mos;
    const float* mg = ws.mgrad;
    const float* pg = ws.pgrad;
    for_colour_sites(t, 8, [&](int, int, int i) {
        int s = i >> 1;
        float c = m[i];
        float e_se = diagonal_estimate(c, m[i + M1], m[i + M2]);
        float e_nw = diagonal_estimate(c, m[i - M1], m[i - M2]);
        float e_ne = diagonal_estimate(c, m[i + P1], m[i + P2]);
        float e_sw = diagonal_estimate(c, m[i - P1], m[i - P2]);
        float w_se = eps + mg[s] + mg[(i + M1) >> 1] + mg[(i + M2) >> 1];
        float w_nw = eps + mg[s] + mg[(i - M1) >> 1] + mg[(i - M2) >> 1];
        float w_ne = eps + pg[s] + pg[(i + P1) >> 1] + pg[(i + P2) >> 1];
        float w_sw = eps + pg[s] + pg[(i - P1) >> 1] + pg[(i - P2) >> 1];
        float est_m = (w_se * e_nw + w_nw * e_se) / (w_se + w_nw);
        float est_p = (w_ne * e_sw + w_sw * e_ne) / (w_ne + w_sw);
        auto variance = [&](const float* a) {
            return eps2 + wq_even[0] * (a[(i - V1) >> 1] + a[(i - 1) >> 1] + a[(i + 1) >> 1] + a[(i + V1) >> 1]) +
                   wq_even[1] * (a[(i - V2 - 1) >> 1] + a[(i - V2 + 1) >> 1] + a[(i - 2 - V1) >> 1] +
                                 a[(i + 2 - V1) >> 1] + a[(i - 2 + V1) >> 1] + a[(i + 2 + V1) >> 1] +
                                 a[(i + V2 - 1) >> 1] + a[(i + V2 + 1) >> 1]);
        };
        float mvar = variance(ws.msq);
        float pvar = variance(ws.psq);
        ws.pmmix[s] = mvar / (pvar + mvar);
        ws.est_p[s] = bound_below(est_p, c, m[i - P1], m[i + P1]);
        ws.est_m[s] = bound_below(est_m, c, m[i - M1], m[i + M1]);
    });
}

// Step 13: where the diagonal weight is the more decided one, green is
// estimated again from the mean of the site's colour and the diagonal
// estimate of the other one.
void green_correction(workspace& ws, const tile_span& t) {
    const float* m = ws.mos;
    float* pm = ws.pmmix;
    float* rb = ws.rbmean;
    for_colour_sites(t, 10, [&](int, int, int i) {
        int s = i >> 1;
        float alt = diagonal_mean(pm, i);
        if (std::fabs(0.5f - pm[s]) < std::fabs(0.5f - alt)) pm[s] = alt;
        rb[s] = half(m[i] + ws.est_m[s] * (1.0f - pm[s]) + ws.est_p[s] * pm[s]);
    });
    const float* vw = ws.vwt0;
    const float* hw = ws.hwt0;
    for_colour_sites(t, 12, [&](int, int, int i) {
        int s = i >> 1;
        float mix = ws.vhmix[s];
        if (std::fabs(0.5f - pm[s]) < std::fabs(0.5f - mix)) return;
        float r = rb[s];
        auto estimate = [&](float near, float other) {
            float q = 2.0f * near / (eps + r + other);
            return ratio_usable(q) ? r * q : near + half(r - other);
        };
        float g_u = estimate(m[i - V1], rb[(i - V2) >> 1]);
        float g_d = estimate(m[i + V1], rb[(i + V2) >> 1]);
        float g_l = estimate(m[i - 1], rb[(i - 2) >> 1]);
        float g_r = estimate(m[i + 1], rb[(i + 2) >> 1]);
        float gv = (vw[i - V1] * g_d + vw[i + V1] * g_u) / (vw[i - V1] + vw[i + V1]);
        float gh = (hw[i - 1] * g_r + hw[i + 1] * g_l) / (hw[i - 1] + hw[i + 1]);
        gv = bound_below(gv, r, m[i - V1], m[i + V1]);
        gh = bound_below(gh, r, m[i - 1], m[i + 1]);
        float g = gh * (1.0f - mix) + gv * mix;
        ws.green[i] = g;
        ws.gr_diff[s] = g - m[i];
    });
}

// Step 14: split the differences by colour, then give every red and blue
// site the difference of the colour it lacks from its diagonal neighbours.
void chroma(workspace& ws, const tile_span& t) {
    for (int rr = 13; rr < t.rn - 12; rr += 2)
        for (int cc = 13; cc < t.cn - 12; cc += 2) {
            int s = (rr * TS + cc) >> 1;
            ws.gb_diff[s] = ws.gr_diff[s];
            ws.gr_diff[s] = 0;
        }
    for_colour_sites(t, 14, [&](int rr, int, int i) {
        float* d = (rr & 1) ? ws.gr_diff : ws.gb_diff;
        auto D = [&](int k) { return d[(i + k) >> 1]; };
        float w_nw = 1.0f / (eps + std::fabs(D(-M1) - D(M1)) + std::fabs(D(-M1) - D(-M3)) + std::fabs(D(M1) - D(-M3)));
        float w_ne = 1.0f / (eps + std::fabs(D(P1) - D(-P1)) + std::fabs(D(P1) - D(P3)) + std::fabs(D(-P1) - D(P3)));
        float w_sw = 1.0f / (eps + std::fabs(D(-P1) - D(P1)) + std::fabs(D(-P1) - D(M3)) + std::fabs(D(P1) - D(-P3)));
        float w_se = 1.0f / (eps + std::fabs(D(M1) - D(-M1)) + std::fabs(D(M1) - D(-P3)) + std::fabs(D(-M1) - D(M3)));
        float v = (w_nw * (chroma_near * D(-M1) - chroma_far * D(-M3) - chroma_side * D(-M1 - 2) -
                           chroma_side * D(-M1 - V2)) +
                   w_ne * (chroma_near * D(P1) - chroma_far * D(P3) - chroma_side * D(P1 + 2) -
                           chroma_side * D(M1)) +
                   w_sw * (chroma_near * D(-P1) - chroma_far * D(-P3) - chroma_side * D(-P1 - 2) -
                           chroma_side * D(-M1)) +
                   w_se * (chroma_near * D(M1) - chroma_far * D(M3) - chroma_side * D(M1 + 2) -
                           chroma_side * D(M1 + V2))) /
                  (w_nw + w_ne + w_sw + w_se);
        d[i >> 1] = v;
    });
}

// Step 15: the inner part of the tile into the output planes.
void output(workspace& ws, const tile_span& t, float* const* red, float* const* green, float* const* blue) {
    const float* g = ws.green;
    const float* mix = ws.vhmix;
    const float* gr = ws.gr_diff;
    const float* gb = ws.gb_diff;
    for (int rr = tile_margin; rr < t.rn - tile_margin; rr++) {
        int y = t.top + rr;
        float* out_r = red[y] + t.left;
        float* out_g = green[y] + t.left;
        float* out_b = blue[y] + t.left;
        for (int cc = tile_margin, i = rr * TS + cc; cc < t.cn - tile_margin; cc++, i++) {
            if ((rr + cc) & 1) {
                int a = (i - V1) >> 1, b = (i + V1) >> 1, l = (i - 1) >> 1, r = (i + 1) >> 1;
                float wl = 1.0f - mix[l], wr = 1.0f - mix[r];
                float tw = 1.0f / (mix[a] + mix[b] + wl + wr);
                out_r[cc] = 65535.0f * (g[i] - tw * (mix[a] * gr[a] + mix[b] * gr[b] + wl * gr[l] + wr * gr[r]));
                out_b[cc] = 65535.0f * (g[i] - tw * (mix[a] * gb[a] + mix[b] * gb[b] + wl * gb[l] + wr * gb[r]));
            } else {
                out_r[cc] = 65535.0f * (g[i] - gr[i >> 1]);
                out_b[cc] = 65535.0f * (g[i] - gb[i >> 1]);
            }
            out_g[cc] = 65535.0f * g[i];
        }
    }
}

}  // namespace

bool make_workspace(workspace& ws) {
    ws.block = {static_cast<unsigned char*>(std::calloc(1, block_bytes)), std::free};
    if (!ws.block) return false;
    uintptr_t at = (reinterpret_cast<uintptr_t>(ws.block.get()) + 63) & ~uintptr_t(63);
    const uintptr_t first = at;
    auto take = [&](size_t bytes) {
        void* p = reinterpret_cast<void*>(at);
        at += bytes + gap;
        return p;
    };
    float** full[] = {&ws.mos,   &ws.green,    &ws.vwt0,     &ws.hwt0,    &ws.gradsq,  &ws.vdiff,
                      &ws.hdiff, &ws.vdiff_ha, &ws.hdiff_ha, &ws.vspread, &ws.hspread, &ws.vhgap};
    float** halves[] = {&ws.vhmix, &ws.gr_diff, &ws.gb_diff, &ws.hcurv, &ws.vcurv, &ws.pgrad, &ws.mgrad,
                        &ws.psq,   &ws.msq,     &ws.est_p,   &ws.est_m, &ws.pmmix, &ws.rbmean};
    for (float** p : full) *p = static_cast<float*>(take(full_bytes));
    for (float** p : halves) *p = static_cast<float*>(take(half_bytes));
    ws.nyq = static_cast<uint8_t*>(take(flag_bytes));
    ws.used = at - gap - first;
    return true;
}

void demosaic_tile(workspace& ws, tile_origin origin, const float* const* raw, float* const* red,
                   float* const* green, float* const* blue, int width, int height) {
    tile_span t{origin.top, origin.left, 0, 0};
    t.rn = std::min(t.top + TS, height + tile_margin) - t.top;
    t.cn = std::min(t.left + TS, width + tile_margin) - t.left;
    // A tile reads some cells just outside the ranges it computes. Tiles of
    // full size never write those cells, so they stay zero; a smaller tile
    // would find what a larger one left there, so it starts from zero.
    if ((t.rn < TS || t.cn < TS) && (t.rn != ws.last_rn || t.cn != ws.last_cn))
        std::memset(reinterpret_cast<unsigned char*>(ws.mos), 0, ws.used);
    ws.last_rn = t.rn;
    ws.last_cn = t.cn;
    std::memset(ws.nyq, 0, flag_bytes);
    std::memset(ws.rbmean, 0, half_bytes);

    fill(ws, t, raw, width, height);
    gradients(ws, t);
    diagonal_gradients(ws, t);
    directional_estimates(ws, t);
    choose_and_bound(ws, t);
    direction_weights(ws, t);
    nyquist_test(ws, t);
    nyquist_cleanup(ws, t);
    area_interpolation(ws, t);
    green_at_colour_sites(ws, t);
    nyquist_refinement(ws, t);
    diagonal_estimates(ws, t);
    green_correction(ws, t);
    chroma(ws, t);
    output(ws, t, red, green, blue);
}

}  // namespace amaze
