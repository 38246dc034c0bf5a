// Chroma smoothing: the two chroma sites of every 2 x 2 cell become the
// cell's green level plus the median colour difference of a small
// neighbourhood of cells, in the EV domain. Greens are never written.
#include "corrections/chroma_smooth.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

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

int32_t floored(int32_t ev) { return ev < 0 ? 0 : ev; }

// Per cell of the unsmoothed copy: the green level and the two colour
// differences. The green level keeps the table's entry for a pixel at black
// (minus infinity, so such a cell is never smoothed itself). The colour
// differences read black like the values below it, as the lowest step:
// otherwise a neighbour with a black green has an unbounded difference, and
// in the shadows, where many greens sit at black, the median lands on one
// of those and paints a white dot.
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
                int32_t g1 = raw2ev[top[2 * cx + 1]], g2 = raw2ev[bottom[2 * cx]];
                green[base + cx] = int32_t((int64_t(g1) + g2) / 2);
                int32_t g = (floored(g1) + floored(g2)) / 2;
                dr[base + cx] = floored(raw2ev[top[2 * cx]]) - g;
                db[base + cx] = floored(raw2ev[bottom[2 * cx + 1]]) - g;
            }
        }
        return true;
    }
};

// A smoothed value never lies above the white level (a missing or unusable
// white level, at or below black, leaves the value as the table gives it).
uint16_t within_white(uint16_t v, int white) { return white > 0 && v > white ? uint16_t(white) : v; }

#define KRXFS_INLINE __attribute__((always_inline)) inline

// One step of the network of N values, on the red and the blue wires; the
// indices are constants, so the unrolled network keeps wires in registers.
template <int N, size_t S>
KRXFS_INLINE void network_step(lane_vector* r, lane_vector* b) {
    constexpr median_step st = median_network_of<N>::net.steps[S];
    lane_vector r_lo = r[st.lo], r_hi = r[st.hi], b_lo = b[st.lo], b_hi = b[st.hi];
    if constexpr ((st.keep & 1) != 0) {
        r[st.lo] = r_lo < r_hi ? r_lo : r_hi;
        b[st.lo] = b_lo < b_hi ? b_lo : b_hi;
    }
    if constexpr ((st.keep & 2) != 0) {
        r[st.hi] = r_lo < r_hi ? r_hi : r_lo;
        b[st.hi] = b_lo < b_hi ? b_hi : b_lo;
    }
}

template <int N, size_t... S>
KRXFS_INLINE void run_network(lane_vector* r, lane_vector* b, std::index_sequence<S...>) {
    (network_step<N, S>(r, b), ...);
}

struct smooth_args {
    int w, h;
    const cell_planes* cells;
    uint16_t* image;
    const int* ev2raw;
    int black, white;
    const neighbourhood* nb;
};

template <int N>
KRXFS_INLINE void smooth_cells(const smooth_args& a) {
    const int w = a.w, h = a.h, black = a.black;
    const cell_planes& cells = *a.cells;
    const neighbourhood& nb = *a.nb;
    uint16_t* image = a.image;
    const int* ev2raw = a.ev2raw;
    const int cw = cells.cw;
    // Cells at x = 4, 6, ... below w - 4 and y = 4, 6, ... below h - 5, and
    // only where the whole neighbourhood lies inside the frame (an odd width
    // would otherwise reach one column past the right edge).
    const int first = 2;
    int last_cx = (w - 5) / 2;  // largest cx with 2 cx < w - 4
    if (last_cx > cw - 1 - nb.reach) last_cx = cw - 1 - nb.reach;
    int last_cy = (h - 6) / 2;  // largest cy with 2 cy < h - 5
    if (h < 10 || last_cx < first) return;

    long offsets[N];
    for (int c = 0; c < N; c++) offsets[c] = long(nb.dj[c]) * cw + nb.di[c];

    for (int cy = first; cy <= last_cy; cy++) {
        uint16_t* top = image + size_t(2 * cy) * w;
        uint16_t* bottom = top + w;
        for (int cx0 = first; cx0 <= last_cx; cx0 += LANES) {
            // The last group of a row is moved back to end at the last cell;
            // cells computed twice get the same values.
            int start = cx0;
            if (start + LANES - 1 > last_cx && last_cx - LANES + 1 >= first) start = last_cx - LANES + 1;
            int lanes = last_cx - start + 1;
            if (lanes > LANES) lanes = LANES;
            lane_vector ge_v, wr[N], wb[N];
            size_t centre = size_t(cy) * cw + start;
            if (lanes == LANES) {
                memcpy(&ge_v, &cells.green[centre], sizeof ge_v);
                for (int c = 0; c < N; c++) {
                    memcpy(&wr[c], &cells.dr[centre + offsets[c]], sizeof wr[c]);
                    memcpy(&wb[c], &cells.db[centre + offsets[c]], sizeof wb[c]);
                }
            } else {
                // A row of fewer than LANES cells: spare lanes repeat the last one.
                for (int l = 0; l < LANES; l++) {
                    size_t at = centre + (l < lanes ? l : lanes - 1);
                    ge_v[l] = cells.green[at];
                    for (int c = 0; c < N; c++) {
                        wr[c][l] = cells.dr[at + offsets[c]];
                        wb[c][l] = cells.db[at + offsets[c]];
                    }
                }
            }
            run_network<N>(wr, wb, std::make_index_sequence<size_t(median_network_of<N>::net.count)>());
            const lane_vector mr = wr[N / 2], mb = wb[N / 2];
            for (int l = 0; l < lanes; l++) {
                int64_t ge = ge_v[l];
                if (ge < 65536) continue;  // greens less than 2 stops above black
                int64_t red = ge + mr[l], blue = ge + mb[l];
                if (red <= 32768 || blue <= 32768) continue;
                int x = 2 * (start + l);
                top[x] = within_white(ev_to_raw(ev2raw, red, black), a.white);
                bottom[x + 1] = within_white(ev_to_raw(ev2raw, blue, black), a.white);
            }
        }
    }
}

KRXFS_INLINE void smooth_any(const smooth_args& a) {
    switch (a.nb->cells) {
        case 5: smooth_cells<5>(a); break;
        case 9: smooth_cells<9>(a); break;
        default: smooth_cells<25>(a); break;
    }
}

__attribute__((target("avx2"))) void smooth_avx2(const smooth_args& a) { smooth_any(a); }
void smooth_baseline(const smooth_args& a) { smooth_any(a); }

}  // namespace

void apply_chroma_smoothing(const frame_headers& headers, uint16_t* image, int method, bool green_blue_first) {
    const int black = headers.rawi.black_level;
    const int* raw2ev = get_raw2ev(black);
    if (!raw2ev) return;
    if (method != 2 && method != 3 && method != 5) {
        fprintf(stderr, "Unsupported chroma smooth method\n");
        return;
    }
    const int* ev2raw = get_ev2raw();
    const int w = headers.rawi.frame_width;
    int h = headers.rawi.frame_height;
    // The cells of a green-blue-first frame are those of the frame below its
    // first row, which starts red-green.
    if (green_blue_first) {
        image += w;
        h--;
    }
    if (h < 10 || w < 10) return;

    // Every cell is computed from the unsmoothed frame: the per-cell planes
    // are taken in full before the first pixel is written, so they serve as
    // the frame's copy.
    cell_planes cells;
    if (!cells.build(image, w, h, raw2ev)) return;
    const neighbourhood nb = make_neighbourhood(method);
    const int white = headers.rawi.white_level > black ? headers.rawi.white_level : 0;
    const smooth_args args{w, h, &cells, image, ev2raw, black, white, &nb};
    if (__builtin_cpu_supports("avx2"))
        smooth_avx2(args);
    else
        smooth_baseline(args);
}
