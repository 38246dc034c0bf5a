// What the frame viewer reads back from a frame's own DNG header: how to
// develop its samples and its time code, so that the view shows what a raw
// developer is told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "products/raw_develop.h"

struct dng_view_tags {
    develop_params develop;
    std::string time_code;  // "HH:MM:SS:FF", ";" before the frames when drop-frame
};

// Reads IFD 0 of a little-endian DNG header of `size` bytes. False when the
// header lacks a tag the view needs or a tag points outside the header.
bool read_dng_view_tags(const uint8_t* header, size_t size, dng_view_tags* out);
