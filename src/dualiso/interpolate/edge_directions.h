// Direction search of the edge-directed interpolation: for a dark pixel in
// deep shadow or a clipped bright pixel, the direction along which the
// luminance of the nearby rows of the other exposure changes least.
#pragma once

#include <cstdint>

#include "dualiso/tables/ev_tables20.h"

constexpr int DIRECTION_COUNT = 11;
constexpr int VERTICAL_DIRECTION = 5;

// Four points (dx, dy) per direction; dy is multiplied by the row's
// direction (row_direction) when used. Direction 5 is vertical, the others
// lean left or right by growing amounts.
struct direction_point {
    int dx, dy;
};
extern const direction_point edge_directions[DIRECTION_COUNT][4];

struct direction_counts {
    long long semi_overexposed = 0, unclipped = 0;  // bright rows
    long long deep_shadow = 0, lit = 0;             // dark rows
};

// For rows 5 ... h - 6 and columns 5 ... w - 6: dark pixels whose transition
// weight is above 0.8 and bright pixels below bright_clip are counted and
// keep direction 5; the others get the direction of the lowest score over
// the luminance EVs `gray_ev` (ties to the lower direction). With no curve
// every dark pixel counts as lit. `dirs` (w x h) holds 5 on entry.
void search_directions(const int32_t* frame, const int32_t* gray_ev, const transition_curve_table* curve,
                       int bright_clip, const int line_is_bright[4], int w, int h, uint8_t* dirs,
                       direction_counts* counts);
