// What the steps of one frame's reconstruction share: the working
// description, the pattern of bright and dark rows, the 20-bit levels found
// so far and the frame's buffers. The buffers belong to the caller; each
// step says which ones it reads and writes.
#pragma once

#include <cstdint>

#include "dualiso/frame/working_frame.h"

struct reconstruction {
    working_description desc;
    int line_is_bright[4];  // line_is_bright[y % 4] is 1 on bright rows

    // 20-bit levels.
    int black;
    int white_dark;   // white level of the dark rows
    int bright_clip;  // where bright values clip after exposure matching
    int noise20;      // noise floor
    double ev_gap;         // how many stops brighter the bright rows are
    double dark_range_ev;  // dynamic range of the dark rows
    int chroma_smooth;     // method 2, 3 or 5, or 0 for none

    // width x height each.
    int32_t* frame;           // the working frame
    int32_t *dark, *bright;   // the two exposures at every pixel
    // The full-resolution image and its smoothed copy (the same buffer when
    // smoothing is off; both null with full resolution off); the
    // half-resolution image and its smoothed copy likewise (never null).
    int32_t *full, *full_smooth;
    int32_t *half, *half_smooth;
    uint16_t* alias;  // the alias map (starts at 0), or null
    uint16_t* mask;   // the overexposure mask
};
