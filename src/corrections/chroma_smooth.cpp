// Chroma smoothing: the two chroma sites of every 2 x 2 cell become the
// green of their own row plus the median colour difference of a small
// neighbourhood of cells, in the EV domain. Greens are never written.
#include "corrections/chroma_smooth.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "corrections/chroma_smooth_cells.h"
#include "corrections/raw_tables.h"

namespace {

int32_t floored(int32_t ev) { return ev < 0 ? 0 : ev; }

// The 16-bit scale. A green level keeps the table's entry for a pixel at
// black (minus infinity, so such a cell is never smoothed itself). The
// colour differences read black like the values below it, as the lowest
// step: otherwise a neighbour with a black green has an unbounded
// difference, and in the shadows, where many greens sit at black, the median
// lands on one of those and paints a white dot. A smoothed value never lies
// above the white level (a missing or unusable white level, at or below
// black, leaves the value as the table gives it).
//
// The tables span 14 bits above black. A frame whose levels span more (the
// dual-ISO preview writes four times the recording's levels) is looked up
// with its offsets from black shifted down into that span and the results
// shifted back up; otherwise everything above black + 16383 would read as
// one value and every smoothed red and blue would stop there.
struct raw16_scale {
    typedef uint16_t sample;
    const int* raw2ev;
    const int* ev2raw;
    int black, white;
    int shift;  // bits the offsets from black are shifted down by

    int32_t ev(uint16_t v) const {
        if (shift == 0 || v <= black) return raw2ev[v];
        return raw2ev[black + ((v - black) >> shift)];
    }
    static int32_t difference_ev(int32_t e) { return floored(e); }
    uint16_t value(int64_t e) const {
        int v = ev_to_raw(ev2raw, e, black);
        if (shift > 0 && v > black) v = black + ((v - black) << shift);
        if (v > 65535) v = 65535;
        return white > 0 && v > white ? uint16_t(white) : uint16_t(v);
    }
};

// The smallest shift that brings white's offset from black into the tables.
int shift_into_tables(int black, int white) {
    int shift = 0;
    while (white > black && ((white - black) >> shift) > RAW2EV_LAST_OFFSET) shift++;
    return shift;
}

// Per-cell planes on the heap.
struct heap_planes {
    std::unique_ptr<int32_t[]> green, dr, db;
    chroma_cells::cell_planes view{};

    bool reset(int w, int h) {
        const size_t n = chroma_cells::cell_count(w, h);
        green.reset(new (std::nothrow) int32_t[n]);
        dr.reset(new (std::nothrow) int32_t[n]);
        db.reset(new (std::nothrow) int32_t[n]);
        view = chroma_cells::cell_planes{w / 2, h / 2, green.get(), dr.get(), db.get()};
        return green && dr && db;
    }
};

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
    heap_planes cells;
    if (!cells.reset(w, h)) return;
    const int white = headers.rawi.white_level > black ? headers.rawi.white_level : 0;
    const raw16_scale scale{raw2ev, ev2raw, black, white, shift_into_tables(black, white)};
    chroma_cells::build_cell_planes(cells.view, image, w, scale);
    const chroma_cells::neighbourhood nb = chroma_cells::make_neighbourhood(method);
    chroma_cells::smooth_chroma_sites(chroma_cells::smooth_pass<raw16_scale>{w, h, cells.view, image, scale, &nb});
}
