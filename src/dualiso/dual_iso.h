// Dual-ISO frames: rows exposed in pairs at two ISO settings. The preview
// turns such a frame into a plain single-exposure frame; the reconstruction
// merges both exposures into one frame of higher dynamic range. Both change
// the frame in place, multiply the RAWI black and white levels by 4 (see
// below for shorter samples) and return 1, or leave frame and record
// unchanged and return 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include "container/frame_headers.h"

// What a call found out about the frame besides its result.
struct dual_iso_outcome {
    // The first row is green-blue: the DNG header is to declare that phase.
    bool green_blue_first = false;
    // The focus pixels were repaired, which the reconstruction does before
    // steps that may still give up.
    bool focus_pixels_repaired = false;
};

int dual_iso_preview(frame_headers& headers, uint16_t* image, size_t size_bytes,
                     dual_iso_outcome* outcome = nullptr);

// interpolation_method 0 selects the edge-directed interpolation, any other
// value mean23; chroma_smooth 0 is none, 2, 3 and 5 the smoothing methods.
// Recordings of 10 to 13 bits are worked on at 14 bits: their result is at
// 4 << (14 - bits) times the input scale, and so are the new levels.
int dual_iso_reconstruct(frame_headers& headers, uint16_t* image, int interpolation_method, int fullres,
                         int alias_map, int chroma_smooth, dual_iso_outcome* outcome = nullptr);
