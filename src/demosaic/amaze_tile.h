// One tile of the demosaic: the working arrays and the pass over them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "demosaic/amaze_constants.h"

namespace amaze {

// Full arrays hold one value per tile position (index rr * 160 + cc); half
// arrays one per red or blue site, at index >> 1 of that site.
struct workspace {
    float *mos, *green, *vwt0, *hwt0, *gradsq, *vdiff, *hdiff, *vdiff_ha, *hdiff_ha, *vspread, *hspread, *vhgap;
    float *vhmix, *gr_diff, *gb_diff, *hcurv, *vcurv, *pgrad, *mgrad, *psq, *msq, *est_p, *est_m, *pmmix, *rbmean;
    uint8_t* nyq;
    std::unique_ptr<unsigned char, void (*)(void*)> block{nullptr, nullptr};
    size_t used = 0;  // bytes from the first array to the end of the last
    int last_rn = tile_size, last_cn = tile_size;  // size of the tile run last
};

// One zero-filled allocation carved into the arrays; false when it fails.
bool make_workspace(workspace& ws);

struct tile_origin {
    int top, left;
};

// Runs every step on the tile at `origin` and writes its inner part (tile
// rows and columns 16 ... n - 17) to the output planes. The result depends
// only on the input, not on what earlier tiles left in the workspace.
void demosaic_tile(workspace& ws, tile_origin origin, const float* const* raw, float* const* red,
                   float* const* green, float* const* blue, int width, int height);

}  // namespace amaze
