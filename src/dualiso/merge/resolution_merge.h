// The two candidate results that the final blending mixes: the
// full-resolution image keeps every real sample (its row's own exposure,
// except where a bright sample is clipped); the half-resolution image mixes
// both planes at every pixel by brightness, with about half the vertical
// resolution but no banding. The half-resolution step also runs the
// optional chroma smoothing on both images, builds the alias map and the
// overexposure mask. Reports go to standard output.
#pragma once

#include <cstdint>

#include "dualiso/frame/reconstruction.h"
#include "dualiso/frame/working_frame.h"

// From the dark and bright planes, into the full-resolution image.
void rebuild_full_resolution(const reconstruction& rec);

// From the dark and bright planes: writes the half-resolution image, the
// smoothed copies (with chroma smoothing on), the alias map (when there is
// one) and the overexposure mask. Holds the half-resolution table set while
// it blends, smooths and builds the alias map. 0 when memory is short.
int blend_half_resolution(const reconstruction& rec);
