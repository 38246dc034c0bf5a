// The half-resolution image mixes both planes at every pixel in the EV
// domain: the bright exposure in the shadows and mid-tones, the dark one
// towards the top of the dark range, with a raised-cosine transition over
// the overlap of the two exposures' ranges.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "dualiso/frame/frame_buffers.h"
#include "dualiso/merge/chroma_smooth20.h"
#include "dualiso/merge/final_blend.h"
#include "dualiso/merge/resolution_merge.h"
#include "dualiso/tables/ev_tables20.h"

namespace {

// Weight of the dark plane by the bright plane's 20-bit value, computed
// the first time a value is looked up: a frame holds far fewer values than
// the table has entries.
struct mix_weights {
    frame_buffer<double> table;  // not-a-number until computed
    double pi, max_ev, black, ev_gap, overlap, below, above;

    bool prepare(int black20, int white_dark, double gap, double overlap_ev) {
        table.reset(RAW20_COUNT);
        if (!table) return false;
        std::fill(table.get(), table.get() + RAW20_COUNT, std::numeric_limits<double>::quiet_NaN());
        pi = std::acos(-1.0);
        max_ev = std::log2(float(white_dark / 64 - black20 / 64));
        black = black20;
        ev_gap = gap;
        overlap = overlap_ev;
        // Outside the overlap the weight is one of two values: the cosine
        // is taken only inside it.
        below = (1 - std::cos(pi * 0 / overlap)) / 2;
        above = (1 - std::cos(pi * overlap / overlap)) / 2;
        return true;
    }
    double at(uint32_t v) {
        double& m = table[v];
        if (m != m) {
            const double x = v / 64.0 - black / 64.0;
            const double e = std::log2(float(x > 1 ? x : 1.0)) + ev_gap - (max_ev - overlap);
            m = e < 0 ? below : e > overlap ? above : (1 - std::cos(pi * e / overlap)) / 2;
        }
        return m;
    }
};

// An EV computed in double precision as the table index it truncates to.
int64_t ev_index(double e) {
    if (!(e > EV20_MIN)) return EV20_MIN;
    return e > EV20_MAX ? EV20_MAX : int64_t(e);
}

// The smoothed buffer starts as a copy of its image and stays one when the
// method is not supported.
void smooth_chroma(int32_t* image, int32_t* smooth, size_t n, int method, const working_description& desc,
                   const ev_tables_in_use& tables) {
    if (smooth != image) memcpy(smooth, image, n * sizeof *image);
    if (method != 2 && method != 3 && method != 5)
        fprintf(stderr, "Unsupported chroma smooth method\n");
    else if (!chroma_smooth20(image, smooth, desc.width, desc.height, method, tables))
        fprintf(stderr, "chroma_smooth20: malloc error: %s\n", strerror(ENOMEM));
}

// 100 where a bright sample has clipped or a dark one reached the dark
// rows' white level, then spread to the neighbours: 80 % to the four edge
// neighbours, 64 % to the diagonal ones.
bool overexposure_mask(uint16_t* mask, const int32_t* dark, const int32_t* bright, int bright_clip, int white_dark,
                       const working_description& desc) {
    const int w = desc.width, h = desc.height;
    const size_t n = size_t(w) * h;
    for (size_t i = 0; i < n; i++)
        mask[i] = uint32_t(bright[i]) < uint32_t(bright_clip) && uint32_t(dark[i]) < uint32_t(white_dark) ? 0 : 100;
    frame_buffer<uint16_t> copy(n);
    if (!copy) return false;
    memcpy(copy.get(), mask, n * sizeof *mask);
    for (int y = 3; y < h - 3; y++)
        for (int x = 3; x < w - 3; x++) {
            const uint16_t* c = copy.get() + size_t(y) * w + x;
            const int edges = c[-1] + c[1] + c[-w] + c[w];
            const int diagonals = c[-w - 1] + c[-w + 1] + c[w - 1] + c[w + 1];
            mask[size_t(y) * w + x] = uint16_t(c[0] + 820 * edges / 1024 + 657 * diagonals / 1024);
        }
    return true;
}

}  // namespace

int blend_half_resolution(const reconstruction& rec) {
    const working_description& desc = rec.desc;
    const int black = rec.black, white_dark = rec.white_dark, chroma_smooth = rec.chroma_smooth;
    const double ev_gap = rec.ev_gap, dark_range_ev = rec.dark_range_ev;
    const int32_t *dark = rec.dark, *bright = rec.bright;
    int32_t *full = rec.full, *half = rec.half;
    const double diff = dark_range_ev - ev_gap;
    const double overlap = diff - 3 > 3 ? diff - 3 : 3;
    printf("ISO overlap     : %.1f EV (approx)\n", overlap);
    printf("Half-res blending...\n");

    mix_weights mix;
    if (!mix.prepare(black, white_dark, ev_gap, overlap)) {
        fprintf(stderr, "blend_half_resolution: malloc error: %s\n", strerror(ENOMEM));
        return 0;
    }
    const size_t n = size_t(desc.width) * desc.height;
    {
        ev_tables_in_use tables(EV_TABLES_HALF_RES, black, white_dark);
        for (size_t i = 0; i < n; i++) {
            double m = mix.at(uint32_t(bright[i]) & RAW20_MAX);
            m = m < 0 ? 0 : m > 1 ? 1 : m;
            half[i] = tables.raw(ev_index((1 - m) * tables.ev(bright[i]) + m * tables.ev(dark[i])));
        }
        mix.table.reset();
        if (chroma_smooth) {
            printf("Chroma smoothing...\n");
            if (full) smooth_chroma(full, rec.full_smooth, n, chroma_smooth, desc, tables);
            smooth_chroma(half, rec.half_smooth, n, chroma_smooth, desc, tables);
        }
        if (rec.alias) make_alias_map(rec.alias, rec.full_smooth, rec.half_smooth, bright, rec.noise20, black, tables, desc);
    }
    if (!overexposure_mask(rec.mask, dark, bright, rec.bright_clip, white_dark, desc)) {
        fprintf(stderr, "blend_half_resolution: malloc error: %s\n", strerror(ENOMEM));
        return 0;
    }
    return 1;
}
