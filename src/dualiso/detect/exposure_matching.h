// The measurements that come before any merging: which line groups (row
// mod 4) were exposed at the higher ISO, where each exposure clips, and the
// ratio and black offset between the two exposures. They see the frame as
// starting with a red-green row, with the working description's size and
// active area. Reports go to standard output.
#pragma once

#include <cstdint>

#include "dualiso/frame/working_frame.h"

// Sets line_is_bright[g] for the four line groups from the width of each
// group's level distribution, on the 16-bit frame (14-bit levels in desc).
// Prints "ISO pattern     : ..." with "RGGB" or "GBRG" from rggb. 1 when
// exactly two adjacent groups (BBdd, dBBd, ddBB, BddB) are bright, else 0
// with "Bright/dark detection error" or "Interlacing method not supported".
int classify_iso_lines(const uint16_t* image, int rggb, const working_description& desc, int line_is_bright[4]);

// White levels of the dark and of the bright rows, in 14-bit units, from
// the largest samples of every third row and column; prints
// "White levels    : %d %d".
void estimate_white_levels(const uint16_t* image, const int line_is_bright[4], const working_description& desc,
                           int* white_dark, int* white_bright);

// Finds the exposure ratio and black offset between bright and dark rows on
// the 20-bit working frame (20-bit levels in desc, white_level = the dark
// rows' white level) and rescales the frame in place so that both carry the
// dark rows' scale. *bright_white is the bright rows' white level on entry
// and where they clip after the rescaling on success. Prints the ISO
// difference and the black delta. 0 with "Doesn't look like interlaced ISO"
// when the ratio is below 1.2 or not finite (the frame is rescaled already).
int fit_iso_ratio(int32_t* frame, const int line_is_bright[4], const working_description& desc, int* bright_white,
                  double* ev_gap);

// kth_smallest_int with k kept below n: the largest value when the set
// holds fewer than k + 1 values (and the selection's error and 0 when it is
// empty).
int kth_smallest_capped(int* values, int n, int k);
