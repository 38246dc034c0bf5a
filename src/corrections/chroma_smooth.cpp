// Chroma smoothing: the two chroma sites of every 2 x 2 cell become the
// cell's green level plus the median colour difference of a small
// neighbourhood of cells, in the EV domain. Greens are never written.
#include "corrections/chroma_smooth.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "corrections/median_network.h"
#include "corrections/raw_tables.h"

namespace {

constexpr int LANES = 8;  // cells whose medians are computed side by side
typedef int32_t lane_vector __attribute__((vector_size(LANES * 4)));

struct neighbourhood {
    int cells;
    int reach;  // in cells, in every direction
    int di[25], dj[25];
};

neighbourhood make_neighbourhood(int method) {
    neighbourhood n{};
    if (method == 2) {
        const int di[] = {0, -1, 1, 0, 0}, dj[] = {0, 0, 0, -1, 1};
        n.cells = 5;
        n.reach = 1;
        for (int c = 0; c < 5; c++) n.di[c] = di[c], n.dj[c] = dj[c];
        return n;
    }
    n.reach = method == 3 ? 1 : 2;
    for (int j = -n.reach; j <= n.reach; j++)
        for (int i = -n.reach; i <= n.reach; i++) {
            n.di[n.cells] = i;
            n.dj[n.cells] = j;
            n.cells++;
        }
    return n;
}

int32_t saturate(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// Per cell of the unsmoothed copy: the green level and the two colour
// differences. Sums and differences are taken in 64 bits because a pixel at
// the black level has the table's most negative entry; the differences are
// then saturated to 32 bits, which keeps their order, so the medians pick
// the same cells and the results clamp the same way.
struct cell_planes {
    int cw = 0, ch = 0;
    std::unique_ptr<int32_t[]> green, dr, db;

    bool build(const uint16_t* image, int w, int h, const int* raw2ev) {
        cw = w / 2;
        ch = h / 2;
        size_t n = size_t(cw) * ch;
        green.reset(new (std::nothrow) int32_t[n]);
        dr.reset(new (std::nothrow) int32_t[n]);
        db.reset(new (std::nothrow) int32_t[n]);
        if (!green || !dr || !db) return false;
        for (int cy = 0; cy < ch; cy++) {
            const uint16_t* top = image + size_t(2 * cy) * w;
            const uint16_t* bottom = top + w;
            size_t base = size_t(cy) * cw;
            for (int cx = 0; cx < cw; cx++) {
                int64_t g = (int64_t(raw2ev[top[2 * cx + 1]]) + raw2ev[bottom[2 * cx]]) / 2;
                green[base + cx] = int32_t(g);
                dr[base + cx] = saturate(raw2ev[top[2 * cx]] - g);
                db[base + cx] = saturate(raw2ev[bottom[2 * cx + 1]] - g);
            }
        }
        return true;
    }
};

inline lane_vector lane_min(lane_vector a, lane_vector b) { return a < b ? a : b; }
inline lane_vector lane_max(lane_vector a, lane_vector b) { return a < b ? b : a; }

// Medians of LANES consecutive cells at once: each wire holds the values of
// one neighbourhood position for all of them.
lane_vector lane_median(lane_vector* wires, const median_network& net) {
    for (int s = 0; s < net.step_count; s++) {
        const median_step& st = net.steps[s];
        lane_vector a = wires[st.lo], b = wires[st.hi];
        if (st.keep & 1) wires[st.lo] = lane_min(a, b);
        if (st.keep & 2) wires[st.hi] = lane_max(a, b);
    }
    return wires[net.n / 2];
}

void smooth_cells(int w, int h, const cell_planes& cells, uint16_t* image, const int* ev2raw, int black,
                  const neighbourhood& nb) {
    const median_network& net = median_network_for(nb.cells);
    const int cw = cells.cw;
    // Cells at x = 4, 6, ... below w - 4 and y = 4, 6, ... below h - 5, and
    // only where the whole neighbourhood lies inside the frame (an odd width
    // would otherwise reach one column past the right edge).
    const int first = 2;
    int last_cx = (w - 5) / 2;  // largest cx with 2 cx < w - 4
    if (last_cx > cw - 1 - nb.reach) last_cx = cw - 1 - nb.reach;
    int last_cy = (h - 6) / 2;  // largest cy with 2 cy < h - 5
    if (h < 10 || last_cx < first) return;

    long offsets[25];
    for (int c = 0; c < nb.cells; c++) offsets[c] = long(nb.dj[c]) * cw + nb.di[c];

    for (int cy = first; cy <= last_cy; cy++) {
        uint16_t* top = image + size_t(2 * cy) * w;
        uint16_t* bottom = top + w;
        for (int cx0 = first; cx0 <= last_cx; cx0 += LANES) {
            int lanes = last_cx - cx0 + 1;
            if (lanes > LANES) lanes = LANES;
            lane_vector ge_v, wr[25], wb[25];
            for (int l = 0; l < LANES; l++) {
                // Lanes past the row end repeat its last cell; their results are dropped.
                size_t centre = size_t(cy) * cw + (l < lanes ? cx0 + l : last_cx);
                ge_v[l] = cells.green[centre];
                for (int c = 0; c < nb.cells; c++) {
                    wr[c][l] = cells.dr[centre + offsets[c]];
                    wb[c][l] = cells.db[centre + offsets[c]];
                }
            }
            lane_vector mr = lane_median(wr, net);
            lane_vector mb = lane_median(wb, net);
            for (int l = 0; l < lanes; l++) {
                int64_t ge = ge_v[l];
                if (ge < 65536) continue;  // greens less than 2 stops above black
                int64_t red = ge + mr[l], blue = ge + mb[l];
                if (red <= 32768 || blue <= 32768) continue;
                int x = 2 * (cx0 + l);
                top[x] = ev_to_raw(ev2raw, red, black);
                bottom[x + 1] = ev_to_raw(ev2raw, blue, black);
            }
        }
    }
}

}  // namespace

void apply_chroma_smoothing(const frame_headers& headers, uint16_t* image, int method) {
    const int black = headers.rawi.black_level;
    const int* raw2ev = get_raw2ev(black);
    if (!raw2ev) return;
    if (method != 2 && method != 3 && method != 5) {
        fprintf(stderr, "Unsupported chroma smooth method\n");
        return;
    }
    const int* ev2raw = get_ev2raw();
    const int w = headers.rawi.frame_width;
    const int h = headers.rawi.frame_height;
    if (h < 10 || w < 10) return;

    // Every cell is computed from the unsmoothed frame: the per-cell planes
    // are taken in full before the first pixel is written, so they serve as
    // the frame's copy.
    cell_planes cells;
    if (!cells.build(image, w, h, raw2ev)) return;
    smooth_cells(w, h, cells, image, ev2raw, black, make_neighbourhood(method));
}
