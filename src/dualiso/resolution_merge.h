// The two candidate results that the final blending mixes: the
// full-resolution image keeps every real sample (its row's own exposure,
// except where a bright sample is clipped); the half-resolution image mixes
// both planes at every pixel by brightness, with about half the vertical
// resolution but no banding. The half-resolution step also runs the
// optional chroma smoothing on both images, builds the alias map and the
// overexposure mask. Reports go to standard output.
#pragma once

#include <cstdint>

#include "dualiso/working_frame.h"

// full: the full-resolution image (width x height, zeroed by the caller).
void rebuild_full_resolution(int32_t* full, const int32_t* dark, const int32_t* bright, int bright_clip,
                             const int line_is_bright[4], const working_description& desc);

// full and full_smooth: the full-resolution image and its chroma-smoothed
// copy (the same buffer when smoothing is off; both null with full
// resolution off); half and half_smooth likewise (never null); alias: the
// alias map or null; mask: the overexposure mask. Holds the half-resolution
// table set while it blends, smooths and builds the alias map. Always 1.
int blend_half_resolution(int32_t* full, int32_t* full_smooth, int32_t* half, int32_t* half_smooth, uint16_t* alias,
                          const int32_t* dark, const int32_t* bright, uint16_t* mask, int noise20, int bright_clip,
                          int black, int white_dark, int chroma_smooth, const working_description& desc,
                          double ev_gap, double dark_range_ev);
