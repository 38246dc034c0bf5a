// Pixel sources that show the sensor faults the raw corrections remove, for
// krx_recording_plan::pixels. Every source is a pure function of (frame, x,
// y), so frame_samples() stays deterministic and tests can say exactly which
// pixels carry a fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "krx_writer/krx_writer.h"

// The fault-free content under every fault: a soft gradient `level` raw
// units above black (colour sites a little darker than greens) with
// deterministic noise of about `noise` units. noise 0 gives a flat field
// with one constant per colour site.
struct fault_scene {
    int black_level = 2048;
    int white_level = 15000;
    int level = 1200;
    int gradient = 400;  // added across the frame width
    int noise = 10;
    uint32_t seed = 1;
};

uint16_t scene_sample(const fault_scene& scene, uint32_t frame, uint32_t x, uint32_t y);
krx_pixel_source plain_scene(const fault_scene& scene);

// Hot pixels read far above their neighbours, cold ones far below black,
// stuck ones sit at the white level; all three in every frame.
enum class bad_pixel_kind { hot, cold, stuck };
struct bad_pixel {
    uint32_t x, y;
    bad_pixel_kind kind;
};

// `count_each` pixels of each kind, at least 8 pixels inside every edge and
// at least 5 pixels apart (so no two share a repair neighbourhood).
std::vector<bad_pixel> place_bad_pixels(uint32_t width, uint32_t height, int count_each, uint32_t seed = 7);
krx_pixel_source bad_pixel_content(const fault_scene& scene, std::vector<bad_pixel> pixels);

// Phase-detection sites on a grid, `excess` raw units too bright.
struct focus_grid {
    uint32_t period_x = 8, period_y = 6;
    uint32_t offset_x = 2, offset_y = 1;  // first site in frame coordinates
    int excess = 2500;
};

bool is_focus_site(const focus_grid& grid, uint32_t x, uint32_t y);
krx_pixel_source focus_pixel_content(const fault_scene& scene, const focus_grid& grid);
// Writes the map file "%x_%ix%i.fpm" for the grid of a width x height frame
// into `directory`, in readout coordinates for the frame's VIDF window; false
// with a message in *error on failure. *path (if given) receives the file.
bool write_focus_pixel_map(const std::string& directory, uint32_t camera_model, int raw_width, int raw_height,
                           const focus_grid& grid, uint32_t width, uint32_t height, uint16_t window_x,
                           uint16_t window_y, std::string* error = nullptr, std::string* path = nullptr);

// Colour speckle: about one 2 x 2 cell in `one_in` has its red (or, in every
// other speckled cell, blue) site `excess` raw units too bright.
struct chroma_speckle {
    uint32_t one_in = 40;
    int excess = 3000;
};
bool is_speckle_cell(const chroma_speckle& speckle, uint32_t seed, uint32_t cell_x, uint32_t cell_y);
krx_pixel_source chroma_speckle_content(const fault_scene& scene, const chroma_speckle& speckle);

// Vertical stripes: the level above black of column x is scaled by
// gains[x % 8].
krx_pixel_source column_gain_content(const fault_scene& scene, const double (&gains)[8]);

// Pattern noise: constant offsets on single columns and rows.
struct line_offset {
    uint32_t index;
    int offset;
};
krx_pixel_source line_offset_content(const fault_scene& scene, std::vector<line_offset> columns,
                                     std::vector<line_offset> rows);

// Flicker: frame f's level above black is scaled by frame_gains[f % size].
krx_pixel_source flicker_content(const fault_scene& scene, std::vector<double> frame_gains);
