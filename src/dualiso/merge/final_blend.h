// The last stage: how much of the full-resolution and how much of the
// half-resolution image goes into each pixel. Full resolution is preferred
// where the scene is bright enough for its noise not to matter, near
// clipping, and where the two images disagree because the half-resolution
// image aliases; the alias map measures that disagreement. Reports go to
// standard output.
#pragma once

#include <cstdint>

#include "dualiso/frame/reconstruction.h"
#include "dualiso/frame/working_frame.h"
#include "dualiso/tables/ev_tables20.h"

// Builds the alias map (width x height, zeroed by the caller) from the
// smoothed full- and half-resolution images and the bright plane. The
// caller holds the half-resolution table set and passes it in. Does nothing
// without a map.
void make_alias_map(uint16_t* alias, const int32_t* full_smooth, const int32_t* half_smooth, const int32_t* bright,
                    int noise20, int black, const ev_tables_in_use& tables, const working_description& desc);

// Writes every element of the working frame from the images, the planes,
// the overexposure mask and the alias map (or none). With full resolution
// off (full and full_smooth null) the half-resolution image stands in for
// the full-resolution one.
void blend_final(const reconstruction& rec);
