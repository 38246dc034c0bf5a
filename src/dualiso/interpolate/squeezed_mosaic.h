// The squeezed mosaic of the edge-directed interpolation: the dark rows
// packed together from the first dark row on, the bright rows packed from
// (first bright row) + 2 (height / 4) on, so that each exposure is one
// continuous Bayer mosaic that can be demosaiced as a whole. A packed row's
// index has the parity of its source row, so the colour pattern holds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dualiso/frame/frame_buffers.h"
#include "dualiso/frame/working_frame.h"

// rowmap[y] = the mosaic row of frame row y. Bright rows that would land at
// or past the last mosaic row are not packed and keep 0 (with the first
// bright row at 1 or 2 these are the last one or two bright rows).
// packed[y] is 1 for the frame rows that go into the mosaic.
void squeeze_row_map(const int line_is_bright[4], int height, int* rowmap, uint8_t* packed);

// The mosaic and its demosaic, each `height` rows of width + 16 floats
// (the mosaic is let go once demosaiced).
struct squeezed_demosaic {
    int width = 0, height = 0, stride = 0;
    std::vector<int> rowmap;
    frame_buffer<float> mosaic, red, green, blue;
    const float* row(const float* plane, int mosaic_row) const { return plane + size_t(mosaic_row) * stride; }
};

// Packs the working frame with its greens halved above black, demosaics it
// (beside the demosaics of other frames), then undoes the halving and limits
// every output to 0 ... 0xFFFFF. False when memory is short (nothing
// usable then).
bool demosaic_squeezed(const int32_t* frame, int black, const int line_is_bright[4], const working_description& desc,
                       squeezed_demosaic& out);
