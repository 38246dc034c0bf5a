// The 64 KiB DNG header of a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "container/frame_headers.h"

constexpr size_t DNG_HEADER_BYTES = 65536;

// Builds the header in a zeroed 65536-byte scratch buffer and copies
// min(length, 65536) bytes to `out`; returns the count copied. An active area
// that does not lie inside the frame is reset to the whole frame in the
// caller's record, so that later stages of the render see the area the header
// describes. The CFA pattern is red-green over green-blue, as the recorder
// writes its frames, unless `green_blue_first` (a frame whose phase a
// dual-ISO step found the other way round).
size_t build_dng_header(frame_headers& headers, uint8_t* out, size_t length, const std::string& reel_name,
                        double fps, bool green_blue_first = false);
