// Dual-ISO frames: not reconstructed yet; both entries report the frame as
// unchanged so the pipeline falls through to the focus-pixel repair.
#pragma once
#include <cstddef>
#include <cstdint>
#include "container/frame_headers.h"
int dual_iso_preview(frame_headers& headers, uint16_t* image, size_t size_bytes);
int dual_iso_reconstruct(frame_headers& headers, uint16_t* image, int interpolation_method, int fullres,
                         int alias_map, int chroma_smooth);
