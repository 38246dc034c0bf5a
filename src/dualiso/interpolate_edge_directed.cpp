// Edge-directed interpolation: each exposure demosaiced on its own (the
// squeezed mosaic), a direction searched where a pixel is in deep shadow
// or clipped, and the missing exposure taken from the demosaic of the other
// exposure along that direction, in the EV domain.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "dualiso/edge_directions.h"
#include "dualiso/ev_tables20.h"
#include "dualiso/interpolation.h"
#include "dualiso/interpolation_rows.h"
#include "dualiso/squeezed_mosaic.h"

namespace {


// Luminance of every frame row from the demosaic of that row's own
// exposure, as EVs of the edge table set.
void luminance_ev(const squeezed_demosaic& sq, const ev_tables_in_use& tables, int32_t* gray) {
    for (int y = 0; y < sq.height; y++) {
        const int r = sq.rowmap[y];
        const float* red = sq.row(sq.red.get(), r);
        const float* green = sq.row(sq.green.get(), r);
        const float* blue = sq.row(sq.blue.get(), r);
        int32_t* out = gray + size_t(y) * sq.width;
        for (int x = 0; x < sq.width; x++)
            out[x] = tables.ev(int32_t(0.5f * green[x] + 0.25f * red[x] + 0.25f * blue[x]));
    }
}

// The demosaic planes turned into EVs of the edge table set, in place (EVs
// are whole numbers well inside the range floats hold exactly), so that the
// estimates look every value up once.
void planes_to_ev(squeezed_demosaic& sq, const ev_tables_in_use& tables) {
    for (float* plane : {sq.red.get(), sq.green.get(), sq.blue.get()})
        for (int r = 0; r < sq.height; r++) {
            float* row = plane + size_t(r) * sq.stride;
            for (int x = 0; x < sq.width; x++) row[x] = float(tables.ev(int32_t(clamp_raw20(row[x]))));
        }
}

// The other exposure at (y, x) along direction d, from the EV planes: each
// estimate weighs the nearer other-exposure row twice, and the direction's
// two neighbours count half as much as the direction itself.
int32_t estimate_along(const squeezed_demosaic& sq, const ev_tables_in_use& tables, const float* ev_plane, int y,
                       int x, int dir, int d) {
    const float* near_row = sq.row(ev_plane, sq.rowmap[y + dir]);
    const float* far_row = sq.row(ev_plane, sq.rowmap[y - 2 * dir]);
    auto est = [&](int k) {
        const int32_t e1 = int32_t(near_row[x + edge_directions[k][1].dx]);
        const int32_t e2 = int32_t(far_row[x + edge_directions[k][2].dx]);
        return (e2 + 2 * e1) / 3;
    };
    const int v = (2 * est(d) + est(std::min(d + 1, DIRECTION_COUNT - 1)) + est(std::max(d - 1, 0))) / 4;
    return tables.raw(v);
}

double percent(long long part, long long rest) { return double(part) * 100 / double(part + rest); }

}  // namespace

void interpolate_edge_directed(const int32_t* frame, int32_t* dark, int32_t* bright, int black, int white_dark,
                               int bright_clip, const int line_is_bright[4], const working_description& desc) {
    const int w = desc.width, h = desc.height;
    const size_t n = size_t(w) * h;
    squeezed_demosaic sq;
    std::unique_ptr<int32_t[]> gray(new (std::nothrow) int32_t[n]);
    std::unique_ptr<uint8_t[]> dirs(new (std::nothrow) uint8_t[n]);
    if (!gray || !dirs || !demosaic_squeezed(frame, black, line_is_bright, desc, sq)) {
        fprintf(stderr, "interpolate_edge_directed: malloc error: %s\n", strerror(ENOMEM));
        sq = squeezed_demosaic();
        interpolate_mean23(frame, dark, bright, black, white_dark, bright_clip, line_is_bright, desc);
        return;
    }
    printf("Edge-directed interpolation...\n");

    std::shared_ptr<const transition_curve_table> curve = transition_curve(black);
    ev_tables_in_use tables(EV_TABLES_EDGE, black, white_dark);
    luminance_ev(sq, tables, gray.get());
    planes_to_ev(sq, tables);
    std::fill(dirs.get(), dirs.get() + n, uint8_t(VERTICAL_DIRECTION));
    direction_counts counts;
    search_directions(frame, gray.get(), curve.get(), bright_clip, line_is_bright, w, h, dirs.get(), &counts);
    printf("Semi-overexposed: %.02f%%\n", percent(counts.semi_overexposed, counts.unclipped));
    printf("Deep shadows    : %.02f%%\n", percent(counts.deep_shadow, counts.lit));

    const float* planes[3] = {sq.red.get(), sq.green.get(), sq.blue.get()};
    for (int y = 2; y < h - 2; y++) {
        const int dir = row_direction(line_is_bright, y);
        const row_planes out = planes_of_row(line_is_bright, y, w, dark, bright);
        const int32_t* own = frame + size_t(y) * w;
        const uint8_t* dir_row = dirs.get() + size_t(y) * w;
        for (int x = 2; x < w - 2; x++) {
            out.other[x] = estimate_along(sq, tables, planes[bayer_colour(y, x)], y, x, dir, dir_row[x]);
            out.own[x] = own[x];
        }
    }
}
