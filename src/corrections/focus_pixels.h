#pragma once
#include <cstdint>
#include <memory>
#include "container/frame_headers.h"

struct focus_point {
    int32_t x, y;  // raw-buffer coordinates of the full readout
};

// The focus pixels of one camera model and readout size. Loaded once and
// never changed or moved afterwards, so renders may read it without a lock.
struct focus_pixel_map {
    uint32_t camera_model;
    int32_t raw_width, raw_height;
    uint32_t point_count, point_capacity;
    std::unique_ptr<focus_point[]> points;
};

// The map for the frame's key, loaded from "%x_%ix%i.fpm" on first need;
// null when there is no usable map (looked for only once per key).
const focus_pixel_map* load_focus_pixel_maps(const frame_headers& headers);
void repair_focus_pixels(const frame_headers& headers, uint16_t* image, int horizontal_only);
void release_focus_pixel_maps();
// Directory in which map files are looked up (absolute, set at start-up).
void set_focus_pixel_map_directory(const char* directory);
