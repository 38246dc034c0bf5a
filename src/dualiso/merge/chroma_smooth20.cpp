#include "dualiso/merge/chroma_smooth20.h"

#include "corrections/chroma_smooth_cells.h"
#include "dualiso/frame/frame_buffers.h"

namespace {

// The 20-bit scale: its tables include the black level and continue below
// it, so the green level and the colour differences read the same EVs, and
// a smoothed EV is clamped into the table.
struct raw20_scale {
    typedef int32_t sample;
    const ev_tables_in_use* tables;

    int32_t ev(int32_t v) const { return tables->ev(v); }
    static int32_t difference_ev(int32_t e) { return e; }
    int32_t value(int64_t e) const { return tables->raw(e); }
};

}  // namespace

bool chroma_smooth20(const int32_t* source, int32_t* target, int w, int h, int method,
                     const ev_tables_in_use& tables) {
    if (method != 2 && method != 3 && method != 5) return false;
    if (h < 10 || w < 10) return true;
    const size_t n = chroma_cells::cell_count(w, h);
    frame_buffer<int32_t> green(n), dr(n), db(n);
    if (!green || !dr || !db) return false;
    const chroma_cells::cell_planes cells{w / 2, h / 2, green.get(), dr.get(), db.get()};
    const raw20_scale scale{&tables};
    chroma_cells::build_cell_planes(cells, source, w, scale);
    const chroma_cells::neighbourhood nb = chroma_cells::make_neighbourhood(method);
    chroma_cells::smooth_chroma_sites(chroma_cells::smooth_pass<raw20_scale>{w, h, cells, target, scale, &nb});
    return true;
}
