// Dual-ISO frames: rows exposed in pairs at two ISO settings. The preview
// turns such a frame into a plain single-exposure frame; the reconstruction
// merges both exposures into one frame of higher dynamic range. Both change
// the frame in place, multiply the RAWI black and white levels by 4 and
// return 1, or leave frame and record unchanged and return 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include "container/frame_headers.h"

int dual_iso_preview(frame_headers& headers, uint16_t* image, size_t size_bytes);

// interpolation_method 0 selects the edge-directed interpolation, any other
// value mean23; chroma_smooth 0 is none, 2, 3 and 5 the smoothing methods.
int dual_iso_reconstruct(frame_headers& headers, uint16_t* image, int interpolation_method, int fullres,
                         int alias_map, int chroma_smooth);
