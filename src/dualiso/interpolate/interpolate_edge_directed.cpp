// Edge-directed interpolation: each exposure demosaiced on its own (the
// squeezed mosaic), a direction searched where a pixel is in deep shadow
// or clipped, and the missing exposure taken from the demosaic of the other
// exposure along that direction, in the EV domain.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "dualiso/frame/frame_buffers.h"
#include "dualiso/interpolate/edge_directions.h"
#include "dualiso/interpolate/interpolation.h"
#include "dualiso/interpolate/interpolation_rows.h"
#include "dualiso/interpolate/squeezed_mosaic.h"
#include "dualiso/tables/ev_tables20.h"

namespace {

// One mosaic row turned into EVs of the edge table set, in place, in all
// three planes (EVs are whole numbers well inside the range floats hold
// exactly), so that the estimates look every value up once.
void row_to_ev(squeezed_demosaic& sq, const ev_tables_in_use& tables, int r) {
    for (float* plane : {sq.red.get(), sq.green.get(), sq.blue.get()}) {
        float* row = plane + size_t(r) * sq.stride;
        for (int x = 0; x < sq.width; x++) row[x] = float(tables.ev(int32_t(clamp_raw20(row[x]))));
    }
}

// Luminance of frame row y from the demosaic of that row's own exposure,
// as EVs of the edge table set.
void row_luminance(const squeezed_demosaic& sq, const ev_tables_in_use& tables, int y, int32_t* gray) {
    const int r = sq.rowmap[y];
    const float* red = sq.row(sq.red.get(), r);
    const float* green = sq.row(sq.green.get(), r);
    const float* blue = sq.row(sq.blue.get(), r);
    int32_t* out = gray + size_t(y) * sq.width;
    for (int x = 0; x < sq.width; x++)
        out[x] = tables.ev(int32_t(0.5f * green[x] + 0.25f * red[x] + 0.25f * blue[x]));
}

// The luminance of every frame row from the linear planes, then the planes
// in EVs. A mosaic row that only one frame row reads is converted right
// after that row's luminance, while it is in cache; the rows that several
// frame rows read (unpacked rows read row 0) or none are done apart.
// `readers` has room for a count per row.
void luminance_and_planes_to_ev(squeezed_demosaic& sq, const ev_tables_in_use& tables, int32_t* gray, int* readers) {
    std::fill(readers, readers + sq.height, 0);
    for (int y = 0; y < sq.height; y++) readers[sq.rowmap[y]]++;
    for (int y = 0; y < sq.height; y++)
        if (readers[sq.rowmap[y]] > 1) row_luminance(sq, tables, y, gray);
    for (int y = 0; y < sq.height; y++)
        if (readers[sq.rowmap[y]] == 1) {
            row_luminance(sq, tables, y, gray);
            row_to_ev(sq, tables, sq.rowmap[y]);
        }
    for (int r = 0; r < sq.height; r++)
        if (readers[r] != 1) row_to_ev(sq, tables, r);
}

// Where each estimate of a direction reads: the column offsets on the near
// and the far row of the direction itself and of its two neighbours.
struct estimate_offsets {
    int near[3], far[3];
};

estimate_offsets offsets_of(int d) {
    const int ks[3] = {d, std::min(d + 1, DIRECTION_COUNT - 1), std::max(d - 1, 0)};
    estimate_offsets o;
    for (int j = 0; j < 3; j++) {
        o.near[j] = edge_directions[ks[j]][1].dx;
        o.far[j] = edge_directions[ks[j]][2].dx;
    }
    return o;
}

// The other exposure at column x along direction d, from the EV rows of the
// pixel's colour: each estimate weighs the nearer other-exposure row twice,
// and the direction's two neighbours count half as much as the direction
// itself.
int32_t estimate_along(const float* near_row, const float* far_row, const estimate_offsets& o, int x) {
    auto est = [&](int j) {
        const int32_t e1 = int32_t(near_row[x + o.near[j]]);
        const int32_t e2 = int32_t(far_row[x + o.far[j]]);
        return (e2 + 2 * e1) / 3;
    };
    return (2 * est(0) + est(1) + est(2)) / 4;
}

// The same estimate as a mean of the values, for the shadows.
int32_t estimate_along_linear(const float* near_row, const float* far_row, const estimate_offsets& o, int x,
                              const ev_tables_in_use& tables) {
    auto est = [&](int j) {
        const double r1 = tables.raw(int32_t(near_row[x + o.near[j]]));
        const double r2 = tables.raw(int32_t(far_row[x + o.far[j]]));
        return (r2 + 2 * r1) / 3;
    };
    return int32_t(std::lround((2 * est(0) + est(1) + est(2)) / 4));
}

double percent(long long part, long long rest) { return double(part) * 100 / double(part + rest); }

}  // namespace

void interpolate_edge_directed(const reconstruction& rec) {
    const int32_t* frame = rec.frame;
    int32_t *dark = rec.dark, *bright = rec.bright;
    const int black = rec.black, white_dark = rec.white_dark, bright_clip = rec.bright_clip;
    const int* line_is_bright = rec.line_is_bright;
    const working_description& desc = rec.desc;
    const int w = desc.width, h = desc.height;
    const size_t n = size_t(w) * h;
    squeezed_demosaic sq;
    // Taken after the demosaic, which gives back its mosaic.
    frame_buffer<int32_t> gray;
    frame_buffer<uint8_t> dirs;
    std::unique_ptr<int[]> readers(new (std::nothrow) int[h]);
    const bool demosaiced = readers && demosaic_squeezed(frame, black, line_is_bright, desc, sq);
    if (demosaiced) {
        gray.reset(n);
        dirs.reset(n);
    }
    if (!demosaiced || !gray || !dirs) {
        fprintf(stderr, "interpolate_edge_directed: malloc error: %s\n", strerror(ENOMEM));
        sq = squeezed_demosaic();
        interpolate_mean23(rec);
        return;
    }
    printf("Edge-directed interpolation...\n");

    std::shared_ptr<const transition_curve_table> curve = transition_curve(black);
    ev_tables_in_use tables(EV_TABLES_EDGE, black, white_dark);
    luminance_and_planes_to_ev(sq, tables, gray.get(), readers.get());
    std::fill(dirs.get(), dirs.get() + n, uint8_t(VERTICAL_DIRECTION));
    direction_counts counts;
    search_directions(frame, gray.get(), curve.get(), bright_clip, line_is_bright, w, h, dirs.get(), &counts);
    printf("Semi-overexposed: %.02f%%\n", percent(counts.semi_overexposed, counts.unclipped));
    printf("Deep shadows    : %.02f%%\n", percent(counts.deep_shadow, counts.lit));

    estimate_offsets offsets[DIRECTION_COUNT];
    for (int d = 0; d < DIRECTION_COUNT; d++) offsets[d] = offsets_of(d);
    const float* planes[3] = {sq.red.get(), sq.green.get(), sq.blue.get()};
    for (int y = 2; y < h - 2; y++) {
        const int dir = row_direction(line_is_bright, y);
        const row_planes out = planes_of_row(line_is_bright, y, w, dark, bright);
        const int32_t* own = frame + size_t(y) * w;
        const uint8_t* dir_row = dirs.get() + size_t(y) * w;
        // The colours of even and of odd columns of this row.
        const float* near_rows[2];
        const float* far_rows[2];
        for (int parity = 0; parity < 2; parity++) {
            const float* plane = planes[bayer_colour(y, parity)];
            near_rows[parity] = sq.row(plane, sq.rowmap[y + dir]);
            far_rows[parity] = sq.row(plane, sq.rowmap[y - 2 * dir]);
        }
        for (int x = 2; x < w - 2; x++) {
            const estimate_offsets& o = offsets[dir_row[x]];
            const int32_t r = tables.raw(estimate_along(near_rows[x & 1], far_rows[x & 1], o, x));
            out.other[x] = r - black < LINEAR_MEAN_BELOW ? estimate_along_linear(near_rows[x & 1], far_rows[x & 1], o, x, tables) : r;
        }
        if (w > 4) std::copy(own + 2, own + w - 2, out.own + 2);
    }
}
