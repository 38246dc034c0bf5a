// The reconstruction context of the interpolation steps run on their own:
// a working frame, the two planes they fill, the levels and the row
// pattern (the merges' buffers left unset).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dualiso/frame/reconstruction.h"

inline reconstruction planes_context(const std::vector<int32_t>& frame, std::vector<int32_t>& dark,
                                     std::vector<int32_t>& bright, int white_dark, int bright_clip,
                                     const int line_is_bright[4], const working_description& desc) {
    reconstruction rec{};
    rec.desc = desc;
    std::copy(line_is_bright, line_is_bright + 4, rec.line_is_bright);
    rec.black = desc.black_level;
    rec.white_dark = white_dark;
    rec.bright_clip = bright_clip;
    rec.frame = const_cast<int32_t*>(frame.data());  // only read by these steps
    rec.dark = dark.data();
    rec.bright = bright.data();
    return rec;
}
