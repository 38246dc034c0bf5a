// The 64 KiB DNG header of a frame.
#pragma once

#include <cstddef>
#include <string>

#include "container/frame_headers.h"

// Builds the header in a zeroed 65536-byte scratch buffer and copies
// min(length, 65536) bytes to `out`; returns the count copied.
size_t build_dng_header(const frame_headers& headers, uint8_t* out, size_t length, const std::string& reel_name,
                        double fps);
