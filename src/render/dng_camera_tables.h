// Per-camera constants of the DNG header: focal-plane resolution and the
// colour matrices, looked up by the exact IDNT camera name.
#pragma once

#include <cstdint>
#include <string>

struct focal_plane_row {
    const char* camera_name;
    uint32_t x_numerator, x_denominator;
    uint32_t y_numerator, y_denominator;
    uint16_t unit;  // 2 = inch
};

// Four matrices, row-major 3 x 3, numerators over DNG_COLOUR_DENOMINATOR:
// ColorMatrix1, ColorMatrix2, ForwardMatrix1, ForwardMatrix2.
constexpr int32_t DNG_COLOUR_DENOMINATOR = 10000;
struct colour_row {
    const char* camera_name;
    int32_t matrices[4][9];
};

// The row for the name, or the first row when no row matches.
const focal_plane_row& focal_plane_for(const std::string& camera_name);
const colour_row& colour_for(const std::string& camera_name);
