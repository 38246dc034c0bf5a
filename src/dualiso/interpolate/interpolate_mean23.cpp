// mean23: the missing exposure as the EV mean of two or three same-colour
// neighbours of the other exposure (in the shadows, the mean of their
// values).
#include <cmath>
#include <cstdio>

#include "dualiso/interpolate/interpolation.h"
#include "dualiso/interpolate/interpolation_rows.h"
#include "dualiso/tables/ev_tables20.h"

namespace {

// Means of EVs against the clip level ec of the values interpolated: a
// clipped neighbour makes the result at least the clip level.
int mean2(int p, int q, int ec) { return p < ec && q < ec ? (p + q) / 2 : ec; }

int mean3(int p, int q, int r, int ec) {
    const int m = (p + q + r) / 3;
    const bool clipped = p >= ec || q >= ec || r >= ec;
    return clipped && m < ec ? ec : m;
}

}  // namespace

void interpolate_mean23(const reconstruction& rec) {
    const int32_t* frame = rec.frame;
    int32_t *dark = rec.dark, *bright = rec.bright;
    const int black = rec.black, white_dark = rec.white_dark, bright_clip = rec.bright_clip;
    const int* line_is_bright = rec.line_is_bright;
    const working_description& desc = rec.desc;
    printf("Interpolation   : mean23\n");
    const int w = desc.width, h = desc.height;
    ev_tables_in_use tables(EV_TABLES_MEAN23, black, white_dark);
    auto P = [&](int y, int x) { return frame[size_t(y) * w + x]; };
    auto E = [&](int y, int x) { return tables.ev(P(y, x)); };
    auto in_shadows = [&](int32_t r, double linear) {
        return r - black < LINEAR_MEAN_BELOW ? int32_t(std::lround(linear)) : r;
    };
    for (int y = 2; y < h - 2; y++) {
        // The other exposure is dark on bright rows, bright on dark rows.
        const int ec = tables.ev(line_is_bright[y % 4] ? white_dark : bright_clip);
        const int dir = row_direction(line_is_bright, y);
        const row_planes out = planes_of_row(line_is_bright, y, w, dark, bright);
        const int32_t* own = frame + size_t(y) * w;
        for (int x = 2; x < w - 3; x += 2) {
            out.own[x] = own[x];
            out.own[x + 1] = own[x + 1];
            if (y % 2 == 0) {
                out.other[x] = in_shadows(tables.raw(mean2(E(y - 2, x), E(y + 2, x), ec)),
                                          (P(y - 2, x) + P(y + 2, x)) / 2.0);  // red
                out.other[x + 1] =
                    in_shadows(tables.raw(mean3(E(y - 2 * dir, x + 1), E(y + dir, x), E(y + dir, x + 2), ec)),
                               (P(y - 2 * dir, x + 1) + P(y + dir, x) + P(y + dir, x + 2)) / 3.0);
            } else {
                out.other[x] =
                    in_shadows(tables.raw(mean3(E(y - 2 * dir, x), E(y + dir, x - 1), E(y + dir, x + 1), ec)),
                               (P(y - 2 * dir, x) + P(y + dir, x - 1) + P(y + dir, x + 1)) / 3.0);
                out.other[x + 1] = in_shadows(tables.raw(mean2(E(y - 2, x + 1), E(y + 2, x + 1), ec)),
                                              (P(y - 2, x + 1) + P(y + 2, x + 1)) / 2.0);  // blue
            }
        }
    }
}
