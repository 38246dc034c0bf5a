/*
 * Smooths colour noise by replacing each 2x2 cell's red and blue with the cell's own green level
 * plus the median colour difference of the cells around it. All source samples are read into
 * per-cell arrays before the first write, so medians never see smoothed values. Greens, border
 * cells and skipped cells keep what the target already holds.
 */
#include "dualiso/chroma_smooth20.h"

#include <memory>
#include <new>

#include "corrections/raw_tables.h"
#include "dualiso/frame_buffers.h"

namespace {

// Green level and the two colour differences of every cell, taken once.
struct cells20 {
    int cw, ch;
    frame_buffer<int32_t> green, dr, db;
};

bool build_cells(const int32_t* src, int w, int h, const ev_tables_in_use& t, cells20& c) {
    c.cw = w / 2;
    c.ch = h / 2;
    const size_t n = size_t(c.cw) * c.ch;
    c.green.reset(n);
    c.dr.reset(n);
    c.db.reset(n);
    if (!c.green || !c.dr || !c.db) return false;
    for (int cy = 0; cy < c.ch; cy++) {
        const int32_t* top = src + size_t(2 * cy) * w;
        const int32_t* bottom = top + w;
        for (int cx = 0; cx < c.cw; cx++) {
            const size_t i = size_t(cy) * c.cw + cx;
            // Levels are averaged and subtracted on the EV scale, so a colour difference is a
            // ratio of raw signals and does not change with brightness.
            const int32_t g = (t.ev(top[2 * cx + 1]) + t.ev(bottom[2 * cx])) / 2;
            c.green[i] = g;
            c.dr[i] = t.ev(top[2 * cx]) - g;
            c.db[i] = t.ev(bottom[2 * cx + 1]) - g;
        }
    }
    return true;
}

int median_of(int* v, int n) { return n == 5 ? median5(v) : n == 9 ? median9(v) : median25(v); }

}  // namespace

bool chroma_smooth20(const int32_t* source, int32_t* target, int w, int h, int method,
                     const ev_tables_in_use& tables) {
    if (method != 2 && method != 3 && method != 5) return false;
    // Too small for a cell with a full margin: succeeds with the target untouched.
    if (h < 10 || w < 10) return true;
    cells20 c;
    if (!build_cells(source, w, h, tables, c)) return false;

    int di[25], dj[25], n = 0;
    // Method 2 takes a cell and its four direct neighbours (n = 5), 3 a 3x3 square (9), 5 a 5x5
    // square (25).
    const int reach = method == 5 ? 2 : 1;
    for (int j = -reach; j <= reach; j++)
        for (int i = -reach; i <= reach; i++)
            if (method != 2 || i == 0 || j == 0) {
                di[n] = i;
                dj[n] = j;
                n++;
            }
    // Cells at x = 4, 6, ... below w - 4 and y = 4, 6, ... below h - 5 whose
    // whole neighbourhood lies inside the frame (an odd width would reach
    // one column past the right edge).
    int last_cx = (w - 5) / 2;
    // With w = 11 and reach 2, cw is 5 and the cap lowers last_cx from 3 to 2.
    if (last_cx > c.cw - 1 - reach) last_cx = c.cw - 1 - reach;
    const int last_cy = (h - 6) / 2;
    int wr[25], wb[25];
    for (int cy = 2; cy <= last_cy; cy++) {
        int32_t* top = target + size_t(2 * cy) * w;
        int32_t* bottom = top + w;
        for (int cx = 2; cx <= last_cx; cx++) {
            const size_t centre = size_t(cy) * c.cw + cx;
            const int32_t ge = c.green[centre];
            if (ge < 65536) continue;  // greens less than 2 stops above black
            for (int k = 0; k < n; k++) {
                const size_t at = centre + long(dj[k]) * c.cw + di[k];
                wr[k] = c.dr[at];
                wb[k] = c.db[at];
            }
            const int64_t red = int64_t(ge) + median_of(wr, n), blue = int64_t(ge) + median_of(wb, n);
            // Red and blue are written together or not at all: green 70000 with a red median of
            // -40000 gives 30000, so both stay.
            if (red <= 32768 || blue <= 32768) continue;
            // The 20-bit tables include the black level.
            top[2 * cx] = tables.raw(red < EV20_MAX ? red : EV20_MAX);
            bottom[2 * cx + 1] = tables.raw(blue < EV20_MAX ? blue : EV20_MAX);
        }
    }
    return true;
}
