// Chroma smoothing over 2 x 2 cells, for any sample type: the two chroma
// sites of every cell become the green of their own row plus the median
// colour difference of a small neighbourhood of cells, in the EV domain.
// Greens are never written.
//
// What differs between sample scales is a `Scale` policy:
//   typedef ... sample;                      // the sample type
//   int32_t ev(sample v) const;              // EV of a sample (green level)
//   static int32_t difference_ev(int32_t e); // an EV as the colour differences read it
//   sample value(int64_t ev) const;          // the sample of a smoothed EV
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "corrections/median_network.h"

namespace chroma_cells {

constexpr int LANES = 8;  // cells whose medians are computed side by side
typedef int32_t lane_vector __attribute__((vector_size(LANES * 4)));

struct neighbourhood {
    int cells;
    int reach;  // in cells, in every direction
    int di[25], dj[25];
};

// method 2: the cell and its four edge neighbours; 3: 3 x 3 cells; 5: 5 x 5.
inline neighbourhood make_neighbourhood(int method) {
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

// Per cell: the green level and the two colour differences, each
// (w / 2) x (h / 2), in storage the caller holds.
struct cell_planes {
    int cw, ch;
    int32_t *green, *dr, *db;
};

inline size_t cell_count(int w, int h) { return size_t(w / 2) * size_t(h / 2); }

// The green level is the mean of the two greens' EVs; the colour
// differences are taken from the EVs as the scale's difference_ev gives them,
// each against the green beside it in its own row.
template <class Scale>
void build_cell_planes(const cell_planes& c, const typename Scale::sample* image, int w, const Scale& scale) {
    for (int cy = 0; cy < c.ch; cy++) {
        const typename Scale::sample* top = image + size_t(2 * cy) * w;
        const typename Scale::sample* bottom = top + w;
        const size_t base = size_t(cy) * c.cw;
        for (int cx = 0; cx < c.cw; cx++) {
            const int32_t g1 = scale.ev(top[2 * cx + 1]), g2 = scale.ev(bottom[2 * cx]);
            c.green[base + cx] = int32_t((int64_t(g1) + g2) / 2);
            // Each chroma site against the green of its own row: a cell that
            // straddles a horizontal edge has greens of both sides, and their
            // mean would paint a line of false colour along the edge.
            c.dr[base + cx] = Scale::difference_ev(scale.ev(top[2 * cx])) - Scale::difference_ev(g1);
            c.db[base + cx] = Scale::difference_ev(scale.ev(bottom[2 * cx + 1])) - Scale::difference_ev(g2);
        }
    }
}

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

template <class Scale>
struct smooth_pass {
    int w, h;
    cell_planes cells;                 // of the unsmoothed frame
    typename Scale::sample* target;    // w x h; only chroma sites are written
    Scale scale;
    const neighbourhood* nb;
};

template <int N, class Scale>
KRXFS_INLINE void smooth_cells(const smooth_pass<Scale>& a) {
    const int w = a.w, h = a.h;
    const cell_planes& cells = a.cells;
    const neighbourhood& nb = *a.nb;
    typename Scale::sample* image = a.target;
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
        typename Scale::sample* top = image + size_t(2 * cy) * w;
        typename Scale::sample* bottom = top + w;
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
                const int x = 2 * (start + l);
                // Greens are never written, so the row's own greens are still
                // those of the unsmoothed frame.
                const int64_t red = int64_t(a.scale.ev(top[x + 1])) + mr[l];
                const int64_t blue = int64_t(a.scale.ev(bottom[x])) + mb[l];
                if (red <= 32768 || blue <= 32768) continue;
                top[x] = a.scale.value(red);
                bottom[x + 1] = a.scale.value(blue);
            }
        }
    }
}

template <class Scale>
KRXFS_INLINE void smooth_any(const smooth_pass<Scale>& a) {
    switch (a.nb->cells) {
        case 5: smooth_cells<5>(a); break;
        case 9: smooth_cells<9>(a); break;
        default: smooth_cells<25>(a); break;
    }
}

template <class Scale>
__attribute__((target("avx2"))) void smooth_avx2(const smooth_pass<Scale>& a) {
    smooth_any(a);
}
template <class Scale>
void smooth_baseline(const smooth_pass<Scale>& a) {
    smooth_any(a);
}

#undef KRXFS_INLINE

// Smooths `target` from the planes of the unsmoothed frame (already built);
// the AVX2 form where the processor has it, with the same results.
template <class Scale>
void smooth_chroma_sites(const smooth_pass<Scale>& a) {
    if (__builtin_cpu_supports("avx2"))
        smooth_avx2(a);
    else
        smooth_baseline(a);
}

}  // namespace chroma_cells
