// A small raw frame and its headers for the correction tests that work on
// the samples in place.
#pragma once

#include <cstdint>
#include <vector>

#include "container/frame_headers.h"

inline frame_headers make_headers(int w, int h, int black) {
    frame_headers fh{};
    fh.rawi.frame_width = uint16_t(w);
    fh.rawi.frame_height = uint16_t(h);
    fh.rawi.black_level = black;
    fh.rawi.white_level = 15000;
    return fh;
}

struct frame {
    int w, h;
    std::vector<uint16_t> px;
    frame(int w_, int h_, uint16_t fill) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
    uint16_t& at(int x, int y) { return px[size_t(y) * w + x]; }
};
