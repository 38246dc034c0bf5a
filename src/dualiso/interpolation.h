// Interpolation of the missing exposure. After exposure matching every row
// of the working frame carries one exposure, both on the dark rows' scale.
// These steps fill two full planes from it: the dark plane (the low-ISO
// exposure at every pixel) and the bright plane (the high-ISO exposure at
// every pixel). At each pixel the row's own exposure is copied from the
// working frame and the other one is interpolated from rows of the other
// ISO; fill_borders then completes the outer rows and columns.
//
// All three take:
//   frame          the working frame (width x height, 20-bit, rescaled by
//                  fit_iso_ratio); read only
//   dark, bright   the planes to fill (width x height, zeroed by the caller)
//   line_is_bright line_is_bright[y % 4] is 1 on bright rows
//   desc           width and height of the working frame (the frame starts
//                  with a red-green row)
// and the interpolations also:
//   black          20-bit black level
//   white_dark     20-bit white level of the dark rows
//   bright_clip    where bright values clip after exposure matching
//
// They have no failure result. The EV lookups go through the table set of
// the frame's levels (ev_tables20.h), held for the step's whole pass and
// shared read-only with the other frames of those levels; nothing else is
// shared, so frames interpolate side by side. Reports go to standard output.
#pragma once

#include <cstdint>

#include "dualiso/working_frame.h"

// Mean of two or three same-colour neighbours of the other exposure in the
// EV domain. Prints "Interpolation   : mean23".
void interpolate_mean23(const int32_t* frame, int32_t* dark, int32_t* bright, int black, int white_dark,
                        int bright_clip, const int line_is_bright[4], const working_description& desc);

// Demosaics each exposure, searches an edge direction where a dark pixel is
// in deep shadow or a bright one is clipped, and interpolates along it.
// Prints the demosaic's reports, "Edge-directed interpolation...",
// "Semi-overexposed: ..." and "Deep shadows    : ...".
void interpolate_edge_directed(const int32_t* frame, int32_t* dark, int32_t* bright, int black, int white_dark,
                               int bright_clip, const int line_is_bright[4], const working_description& desc);

// Where a pixel's own sample is sound and the value interpolated for the
// other exposure lies more than a factor two and many noise units (noise20,
// 20-bit) away from it, across an edge, the other plane takes the sample.
void follow_own_samples_at_edges(const int32_t* frame, int32_t* dark, int32_t* bright, int black, int white_dark,
                                 int bright_clip, int noise20, const int line_is_bright[4],
                                 const working_description& desc);

// The first three and the last four rows, the first two and the last three
// columns of both planes, from the working frame.
void fill_borders(const int32_t* frame, int32_t* dark, int32_t* bright, const int line_is_bright[4],
                  const working_description& desc);
