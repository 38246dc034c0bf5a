/*
 * Declares a repair that works in place on 16-bit samples.
 */
#pragma once
#include <cstdint>
#include "container/frame_headers.h"
void repair_bad_pixels(const frame_headers& headers, uint16_t* image, bool really_bad);
