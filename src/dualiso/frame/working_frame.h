// The reconstruction's working description and working frame, and the
// steps around them: the two tests at the start and the conversion back to
// the 16-bit frame.
//
// Working frame: width x height signed 32-bit values on the 20-bit scale, a
// 14-bit sample s becoming (s & 0x3FFF) * 64, row-major with the row stride
// equal to the width. Each step takes the frame as its first argument(s)
// and the working description last.
#pragma once

#include <cstdint>

#include "container/krx_blocks.h"

// The 20-bit scale is the 14-bit scale times this.
constexpr int WORKING_SCALE = 64;

// Size, levels and active area of the frame the steps work on. Levels are
// 14-bit until the working frame is built and 20-bit afterwards; after the
// white levels are measured, white_level is the dark rows' white level.
struct working_description {
    int width;  // also the row stride
    int height;
    int black_level;
    int white_level;
    int active_top, active_left, active_bottom, active_right;
};

// The frame's size and levels, with the active area the whole frame.
working_description make_working_description(const rawi_block& rawi);

// Quick plausibility test on the 16-bit frame: pixels two rows apart (which
// lie in rows of the other exposure in a dual-ISO frame) differ by more
// than half an EV table unit on average. 14-bit levels.
int looks_interlaced(const uint16_t* image, const working_description& desc);

// 1 when the frame starts with a red-green row, 0 for green-blue: the main
// diagonal of the Bayer cell holds the two colours whose distributions
// differ most. -1 when its histograms cannot be allocated.
int detect_rggb(const uint16_t* image, const working_description& desc);

// The 16-bit frame on the 20-bit scale, into `frame` (width x height).
void make_working_frame(const uint16_t* image, int32_t* frame, const working_description& desc);

// The working frame back to 16 bits at 4 times the 14-bit scale: each value
// v becomes v / 16 rounded down or up by a threshold that depends on the
// pixel only, so that the mean over a patch is that of v / 16; at most
// 65535. Multiples of 16 are exact.
void convert_to_16bit(uint16_t* image, const int32_t* frame, const working_description& desc);
