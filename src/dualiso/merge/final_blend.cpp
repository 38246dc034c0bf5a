// Final blending in the EV domain: the full-resolution image where the
// scene is bright enough, near clipping (leaning to its chroma-smoothed
// version there and in the shadows) and where the alias map says the
// half-resolution image aliases; the smoothed half-resolution image
// elsewhere, fading in by the pixel's level above black in noise units.
#include <cstdio>
#include <vector>

#include "dualiso/merge/final_blend.h"

namespace {

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// clamp01(v / divisor) for v = 0 .. divisor, looked up (v / divisor is 1
// from there on).
struct share_table {
    std::vector<double> share;
    explicit share_table(int divisor) : share(size_t(divisor) + 1) {
        for (int v = 0; v <= divisor; v++) share[size_t(v)] = clamp01(v / double(divisor));
    }
    double of(uint16_t v) const { return v < share.size() ? share[v] : 1.0; }
};

}  // namespace

void blend_final(const reconstruction& rec) {
    int32_t* frame = rec.frame;
    const int32_t *full = rec.full, *full_smooth = rec.full_smooth, *half_smooth = rec.half_smooth;
    const int32_t *dark = rec.dark, *bright = rec.bright;
    const uint16_t *mask = rec.mask, *alias = rec.alias;
    const int black = rec.black, white_dark = rec.white_dark, noise20 = rec.noise20;
    const working_description& desc = rec.desc;
    std::shared_ptr<const transition_curve_table> curve = transition_curve(black);
    ev_tables_in_use tables(EV_TABLES_FINAL, black, white_dark);
    printf("Final blending...\n");
    const size_t n = size_t(desc.width) * desc.height;
    const double noise_unit = 4.0 * noise20;
    const share_table alias_share(15000), mask_share(200);
    // Without smoothing the smoothed image is the image itself.
    const bool smoothed_apart = full_smooth != full;
    for (size_t i = 0; i < n; i++) {
        const double eh = tables.ev(half_smooth[i]);
        // Without a full-resolution image the half-resolution one stands in.
        const double ef = full ? tables.ev(full[i]) : eh;
        const double efs = !full_smooth ? eh : smoothed_apart ? tables.ev(full_smooth[i]) : ef;
        const double f = curve ? curve->at(int(uint32_t(bright[i]) & RAW20_MAX)) : 1.0;
        const double wa = alias ? alias_share.of(alias[i]) : 0;
        const double wo = mask_share.of(mask[i]);
        const double limit = f > wa ? (f > wo ? f : wo) : (wa > wo ? wa : wo);
        const double s = wo > 1 - f ? wo : 1 - f;
        const double merged_full = (1 - s) * ef + s * efs;
        const double g = ((uint32_t(dark[i]) + uint32_t(bright[i])) >> 1) - double(black);
        // k is 0 wherever g is not above 0.
        double k = noise_unit > 0 ? (g > 0 ? g / noise_unit : 0) : 1;
        k = k < limit ? k : limit;
        if (!(k > 0)) k = 0;
        double e = k * merged_full + (1 - k) * eh;
        e = e < EV20_MIN ? EV20_MIN : e > EV20_MAX ? EV20_MAX : e;
        frame[i] = tables.raw(int64_t(e));
    }
}
