#pragma once
#include <cstdint>
#include "container/frame_headers.h"
void repair_focus_pixels(const frame_headers& headers, uint16_t* image, int horizontal_only);
void release_focus_pixel_maps();
// Directory in which map files are looked up (absolute, set at start-up).
void set_focus_pixel_map_directory(const char* directory);
