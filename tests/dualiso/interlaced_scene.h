// Synthetic dual-ISO frames for the dual-ISO tests: a scene of known linear
// level, captured with the rows of two line groups (row mod 4) at a higher
// ISO. Values are 14-bit samples above a black level, clipped at white.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "container/frame_headers.h"

// Level above black of the dark (low-ISO) exposure at a frame position, in
// 14-bit units, before the colour gain of the position's filter.
typedef std::function<double(int x, int y)> scene_level;

struct interlaced_params {
    int w = 192, h = 160;
    int black = 2048, white = 15000;
    const char* pattern = "ddBB";  // exposure of line groups 0..3 of the buffer
    double ev_gap = 3;             // bright rows get 2^ev_gap times the level
    double bright_black_delta = 0; // offset of the bright rows' black level
    bool rggb = true;              // false: the buffer starts with a green-blue row
    bool colour = false;           // false: every filter colour has gain 1
    double noise = 0;              // read noise (standard deviation) of both ISOs
    unsigned seed = 7;
};

struct interlaced_frame {
    int w, h;
    std::vector<uint16_t> px;
    frame_headers headers;
    uint16_t& at(int x, int y) { return px[size_t(y) * w + x]; }
    uint16_t at(int x, int y) const { return px[size_t(y) * w + x]; }
    size_t bytes() const { return px.size() * 2; }
};

inline bool row_is_bright(const interlaced_params& p, int y) { return p.pattern[y % 4] == 'B'; }

// Filter colour of a buffer position: 0 red, 1 green, 2 blue.
inline int filter_colour(const interlaced_params& p, int x, int y) {
    int cy = p.rggb ? y : y + 1;
    if ((x % 2) != (cy % 2)) return 1;
    return cy % 2 == 0 ? 0 : 2;
}

inline frame_headers interlaced_headers(int w, int h, int black, int white) {
    frame_headers fh{};
    fh.rawi.frame_width = uint16_t(w);
    fh.rawi.frame_height = uint16_t(h);
    fh.rawi.black_level = black;
    fh.rawi.white_level = white;
    fh.rawi.bits_per_pixel = 14;
    fh.rawi.active_bottom = h;
    fh.rawi.active_right = w;
    return fh;
}

// The value a row of the given exposure records for a dark-scale level,
// with read noise added before the converter clips.
inline double captured(const interlaced_params& p, double level, bool bright, double noise = 0) {
    double v = p.black + level;
    if (bright) v = p.black + p.bright_black_delta + level * std::pow(2.0, p.ev_gap);
    return std::clamp(v + noise, 0.0, double(p.white));
}

inline interlaced_frame make_interlaced_frame(const interlaced_params& p, const scene_level& scene) {
    interlaced_frame f{p.w, p.h, std::vector<uint16_t>(size_t(p.w) * p.h),
                       interlaced_headers(p.w, p.h, p.black, p.white)};
    std::mt19937 rng(p.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double gains[3] = {0.55, 1.0, 0.7};
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            double level = scene(x, y) * (p.colour ? gains[filter_colour(p, x, y)] : 1.0);
            double v = captured(p, level, row_is_bright(p, y), p.noise > 0 ? gauss(rng) * p.noise : 0);
            f.at(x, y) = uint16_t(std::lround(v));
        }
    return f;
}

// A scene of flat patches of 32 x 32 pixels, numbered row by row with 10
// patches to a row; the level grows by `step` from patch to patch, from `low`
// on (20 to about 44000 for the first 100 patches).
inline scene_level patch_scene(double low = 20, double step = 1.08) {
    return [low, step](int x, int y) { return low * std::pow(step, (x / 32) + 10 * (y / 32)); };
}

// A scene that changes along x only, so every rectangle is flat vertically:
// a ramp from about 2 to about 3000 above black over the width (in stops),
// with three flat patches at 40, 400 and 1500. Columns 2k and 2k + 1 share a
// level, so the greens of even and of odd rows see the same levels. With a
// y_slope the level grows linearly down the frame by that fraction per row,
// which spreads the levels without changing the mean of rows y - 2 and
// y + 2 from that of row y.
inline scene_level ramp_scene(int w, double y_slope = 0) {
    return [w, y_slope](int x, int y) {
        x &= ~1;
        int band = x * 8 / w;
        double level = band == 1 ? 40.0 : band == 4 ? 400.0 : band == 6 ? 1500.0
                                                                         : 2.0 * std::pow(1500.0, double(x) / (w - 1));
        return level * (1 + y_slope * y);
    };
}

// Mean of the green pixels of one line group inside a rectangle: rows of
// different parity hold different colours beside their greens.
inline double group_mean(const interlaced_frame& f, const interlaced_params& p, int group, int x0, int y0,
                         int x1, int y1) {
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y1; y++)
        if (y % 4 == group)
            for (int x = x0; x < x1; x++)
                if (filter_colour(p, x, y) == 1) {
                    sum += f.at(x, y);
                    n++;
                }
    return n ? sum / n : 0;
}
