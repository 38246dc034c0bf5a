// Interpolation of the missing exposure. After exposure matching every row
// of the working frame carries one exposure, both on the dark rows' scale.
// These steps fill two full planes from it: the dark plane (the low-ISO
// exposure at every pixel) and the bright plane (the high-ISO exposure at
// every pixel). At each pixel the row's own exposure is copied from the
// working frame and the other one is interpolated from rows of the other
// ISO; fill_borders then completes the outer rows and columns.
//
// Each takes the frame's reconstruction (reconstruction.h) and reads:
//   frame          the working frame (20-bit, rescaled by fit_iso_ratio)
//   line_is_bright, desc (the frame starts with a red-green row)
// and fills dark and bright; the interpolations also read black,
// white_dark and bright_clip.
//
// They have no failure result. The EV lookups go through the table set of
// the frame's levels (ev_tables20.h), held for the step's whole pass and
// shared read-only with the other frames of those levels; nothing else is
// shared, so frames interpolate side by side. Reports go to standard output.
#pragma once

#include <cstdint>

#include "dualiso/frame/reconstruction.h"
#include "dualiso/frame/working_frame.h"

// Mean of two or three same-colour neighbours of the other exposure in the
// EV domain. Prints "Interpolation   : mean23".
void interpolate_mean23(const reconstruction& rec);

// Demosaics each exposure, searches an edge direction where a dark pixel is
// in deep shadow or a bright one is clipped, and interpolates along it.
// Prints the demosaic's reports, "Edge-directed interpolation...",
// "Semi-overexposed: ..." and "Deep shadows    : ...".
void interpolate_edge_directed(const reconstruction& rec);

// Where a pixel's own sample is sound and the value interpolated for the
// other exposure lies more than a factor two and many noise units (noise20)
// away from it, across an edge, the other plane takes the sample.
void follow_own_samples_at_edges(const reconstruction& rec);

// The first three and the last four rows, the first two and the last three
// columns of both planes, from the working frame.
void fill_borders(const reconstruction& rec);
