// At a horizontal edge the rows of the other exposure above and below a
// pixel see different scenes, and the value interpolated from them lies
// between the two: stops away from the pixel's own scene. The blends weigh
// the exposures by that value, and draw a coloured line along the edge.
// Where the same-colour samples two rows up and two rows down (both of the
// other exposure) are far apart, the pixel takes the one on its own side
// of the edge: the one nearer to its own sample. Where they agree but the
// interpolated value is far from a sound own sample (not clipped, well
// above noise), that sample stands for both exposures.
#include "dualiso/interpolate/interpolation.h"
#include "dualiso/interpolate/interpolation_rows.h"

namespace {

// Apart beyond a factor of two and beyond this many noise units.
constexpr int NOISE_UNITS = 8;

bool far_apart(int64_t p, int64_t q, int64_t noise) {
    const int64_t d = p > q ? p - q : q - p;
    return d > NOISE_UNITS * noise && (p > 2 * q || q > 2 * p);
}

}  // namespace

void follow_own_samples_at_edges(const reconstruction& rec) {
    const int32_t* frame = rec.frame;
    int32_t *dark = rec.dark, *bright = rec.bright;
    const int black = rec.black, white_dark = rec.white_dark, bright_clip = rec.bright_clip;
    const int* line_is_bright = rec.line_is_bright;
    const working_description& desc = rec.desc;
    const int noise20 = rec.noise20;
    const int w = desc.width;
    const int64_t noise = noise20 > 0 ? noise20 : 1;
    auto above_black = [black](int32_t v) { return v > black ? int64_t(v) - black : 0; };
    for (int y = 2; y + 2 < desc.height; y++) {
        const int own_clip = line_is_bright[y % 4] ? bright_clip : white_dark;
        const row_planes out = planes_of_row(line_is_bright, y, w, dark, bright);
        const int32_t* own = frame + size_t(y) * w;
        for (int x = 0; x < w; x++) {
            if (own[x] >= own_clip) continue;
            const int32_t up = own[x - 2 * size_t(w)], down = own[x + 2 * size_t(w)];
            const int64_t s = above_black(own[x]), u = above_black(up), d = above_black(down);
            if (far_apart(u, d, noise)) {
                // Nearer in stops: below the geometric mean of the two, the
                // lower one. A sample in the noise counts as one noise unit.
                const int64_t m = s > noise ? s : noise;
                out.other[x] = (m * m < u * d) == (u < d) ? up : down;
            } else if (s > NOISE_UNITS * noise && far_apart(s, above_black(out.other[x]), noise)) {
                out.other[x] = own[x];
            }
        }
    }
}
