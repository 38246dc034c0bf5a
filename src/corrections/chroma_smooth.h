#pragma once
#include <cstdint>
#include "container/frame_headers.h"
// `green_blue_first`: the frame's first row is green-blue (a phase the
// dual-ISO modes detect); the 2 x 2 cells then start at row 1.
void apply_chroma_smoothing(const frame_headers& headers, uint16_t* image, int method,
                            bool green_blue_first = false);
