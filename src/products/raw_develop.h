// A viewing copy of a raw frame: the Bayer samples developed to 8-bit sRGB
// with the levels, white balance and colour matrix a DNG declares, for the
// panel's frame viewer. Nothing here changes the frame itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What a frame file says about developing its samples.
struct develop_params {
    uint32_t width = 0, height = 0;  // of the whole sample grid
    // ActiveArea: the samples that hold the picture (right, bottom exclusive).
    uint32_t top = 0, left = 0, bottom = 0, right = 0;
    // Colour of each site of the 2 x 2 cell at the active area's top left,
    // row-major: 0 red, 1 green, 2 blue.
    uint8_t cfa[4] = {0, 1, 1, 2};
    double black = 0, white = 65535;
    double neutral[3] = {1, 1, 1};  // AsShotNeutral
    // ColorMatrix for daylight: camera from XYZ, row-major.
    double colour_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double baseline_exposure = 0;  // stops
};

enum class develop_size { half, full };

struct developed_image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
};

// Develops the active area: at half size each 2 x 2 cell becomes one pixel
// (its red, the mean of its greens, its blue), at full size every sample
// takes the two colours it lacks from the mean of its neighbours of those
// colours. `ev` brightens or darkens the view by that many stops; with
// `zebra`, pixels with a clipped sample are striped red and black.
// False when the parameters do not describe the samples.
bool develop_raw(const uint16_t* samples, size_t sample_count, const develop_params& params, develop_size size,
                 double ev, bool zebra, developed_image* out);

// Counts of the active area's samples per colour of the cell: a histogram
// over `bins` equal steps from black to white, and the samples at or above
// white (clipped) and at or below black.
struct raw_histogram {
    uint32_t bins = 0;
    std::vector<uint64_t> counts[4];  // per site of the 2 x 2 cell
    uint64_t clipped[4] = {0, 0, 0, 0};
    uint64_t at_black[4] = {0, 0, 0, 0};
};
bool histogram_of_raw(const uint16_t* samples, size_t sample_count, const develop_params& params, uint32_t bins,
                      raw_histogram* out);
