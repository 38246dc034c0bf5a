// A synthetic scene of known linear radiance for test and demo recordings,
// laid out in bands that scale with the frame:
//
//   top      a smooth gradient from 2^ev_low to 2^ev_high across the width
//   second   sixteen flat grey steps, one stop apart from 2^ev_low up
//   third    a star of 32 sectors (edges at every angle, fine detail at its
//            centre), chirped gratings upright and at 45 degrees, and an
//            upright light that peaks at 2^highlight_ev on a mid-grey ground
//   bottom   deep shadows (a flat field and faint bars) and eight colours
//
// Band borders fall on whole cycles of the four dual-ISO line groups (of 20
// rows in frames of 200 rows or more), so every line group sees the same
// scene, as statistics over sampled rows expect.
//
// Radiance is linear, in raw units above black that a green photosite of a
// grey object collects at exposure 1. Colour is a reflectance in linear
// sRGB terms; grey is (1, 1, 1) whatever the radiance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct scene_rgb {
    double r, g, b;
};

struct scene_point {
    double radiance;
    scene_rgb colour;
};

struct scene_chart {
    double ev_low = -2;        // darkest grey step, start of the gradient
    double ev_high = 14;       // end of the gradient
    double highlight_ev = 15;  // peak of the highlight
};

// A flat area of the chart: pixels [x0, x1) x [y0, y1) all see `value`
// (edges of the area included: inset before measuring across a filter).
struct chart_patch {
    std::string name;  // "grey+3", "shadow", "red", ...
    uint32_t x0, y0, x1, y1;
    scene_point value;
};

// The scene at a point of a width x height frame, in pixel coordinates
// (pixel (x, y) covers [x, x + 1) x [y, y + 1)).
scene_point chart_point(const scene_chart& chart, uint32_t width, uint32_t height, double x, double y);

// The flat areas: "grey%+d" for the sixteen steps (stops above 1 unit; the
// darkest is named after ev_low), "shadow" (a deep-shadow field one stop
// above ev_low), "ground" (the mid grey around the highlight) and the
// colours "red", "green", "blue", "yellow", "cyan", "magenta", "skin",
// "neutral".
std::vector<chart_patch> chart_patches(const scene_chart& chart, uint32_t width, uint32_t height);
// The patch of that name; nullptr when there is none.
const chart_patch* find_patch(const std::vector<chart_patch>& patches, const std::string& name);
