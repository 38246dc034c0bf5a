// Photographs the chart (scene_chart.h) the way a camera of the plan would:
// each photosite's value comes from the scene through the colour data and
// the white balance that the frame's DNG header declares, so grey parts of
// the scene come out grey in a raw developer. Optionally the rows are
// exposed at two ISOs (dual ISO), in pairs: of every four rows two adjacent
// ones (cyclically) are bright.
//
//   krx_recording_plan plan;            // size, levels, camera, white balance
//   scene_capture shot;                 // exposure, noise, dual-ISO layout
//   plan.pixels = scene_content(plan, scene_chart(), shot);
//
// Every value is a pure function of (frame, x, y): the scene is static and
// the read noise differs from frame to frame.
#pragma once

#include <cstdint>
#include <vector>

#include "krx_writer/krx_writer.h"
#include "krx_writer/scene_chart.h"

struct scene_capture {
    double exposure = 1;  // raw units above black per unit of radiance, base-ISO rows

    bool dual_iso = false;
    // Bright row groups (row index mod 4) of the line pattern:
    // 0: 2 and 3, 1: 0 and 3, 2: 0 and 1, 3: 1 and 2.
    int line_pattern = 0;
    double iso_gap_ev = 3;  // the bright rows collect 2^gap times more
    int black_delta = 0;    // black of the bright rows minus the recording's black

    double read_noise = 4;         // standard deviation in raw units, base-ISO rows
    double bright_read_noise = 6;  // the same on the bright rows (dual ISO only)

    // Fixed-pattern noise: every column and every row gets an offset of its
    // own (raw units, normally distributed with this standard deviation),
    // the same in every frame.
    double pattern_noise = 0;

    bool green_blue_first = false;  // the sensor's first row is green-blue
    bool clip_at_black = false;     // no value below black (some cameras clip there)
    uint32_t seed = 1;
};

// What the frame's DNG header declares for the plan's camera and white
// balance: AsShotNeutral and ColorMatrix2 (camera from XYZ, row-major).
struct camera_colour {
    double neutral[3];
    double matrix[9];
};
camera_colour camera_colour_of(const krx_recording_plan& plan);

// Signal of a photosite of `channel` (0 red, 1 green, 2 blue) per unit of
// radiance of a surface of that colour. Grey gives the neutral itself, so a
// developer's white balance turns it back into equal red, green and blue;
// other colours get the camera's response to them, seen the same way.
double camera_response(const camera_colour& camera, const scene_rgb& colour, int channel);

// 1 when row y is exposed at the higher ISO.
bool row_is_bright(const scene_capture& shot, uint32_t y);
// Colour of photosite (x, y): 0 red, 1 green, 2 blue.
int photosite_colour(const scene_capture& shot, uint32_t x, uint32_t y);

// The true signal of every photosite (width x height, row-major): the
// scene averaged over the photosite, through the camera, in raw units above
// black of the base-ISO rows, without noise and without clipping. A perfect
// dual-ISO merge gives this on the dark rows' scale at every photosite.
std::vector<float> scene_signal(const krx_recording_plan& plan, const scene_chart& chart,
                                const scene_capture& shot);

// The fixed offset of photosite (x, y): its column's plus its row's.
double pattern_offset(const scene_capture& shot, uint32_t x, uint32_t y);

// Where the samples of row y sit for a signal s: black (plus black_delta on
// bright rows) + s (times 2^gap on bright rows), before noise and clipping.
double exposed_value(const krx_recording_plan& plan, const scene_capture& shot, uint32_t y, double signal);

krx_pixel_source scene_content(const krx_recording_plan& plan, const scene_chart& chart, const scene_capture& shot);
