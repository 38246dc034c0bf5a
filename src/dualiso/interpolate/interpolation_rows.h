// Rows of the interpolation: which plane a row's own samples go to and on
// which side the nearest rows of the other exposure lie.
#pragma once

#include <cstddef>
#include <cstdint>

// +1 when the row below belongs to the other exposure, else -1. Bright rows
// come in adjacent pairs, so rows y + dir, y - 2 dir, y + 2 dir and y - 3 dir
// all belong to the other exposure, and so do rows y - 2 and y + 2.
inline int row_direction(const int line_is_bright[4], int y) {
    return line_is_bright[y % 4] != line_is_bright[(y + 1) % 4] ? 1 : -1;
}

// The planes a row writes: its own exposure from the working frame, the
// other one interpolated.
struct row_planes {
    int32_t* own;
    int32_t* other;
};

inline row_planes planes_of_row(const int line_is_bright[4], int y, int width, int32_t* dark, int32_t* bright) {
    const size_t at = size_t(y) * width;
    if (line_is_bright[y % 4]) return {bright + at, dark + at};
    return {dark + at, bright + at};
}

// Below this level above black (20-bit; 64 raw units) noise is a large
// part of every value, and a mean of EVs falls short of the mean of the
// values (by a twentieth of a raw unit at a few units): there the
// interpolations take the mean of the values themselves.
constexpr int LINEAR_MEAN_BELOW = 64 * 64;

// Colour of (y, x) in a frame that starts with a red-green row: 0 red, 1
// green, 2 blue.
inline int bayer_colour(int y, int x) { return (x % 2) != (y % 2) ? 1 : (y % 2 ? 2 : 0); }
