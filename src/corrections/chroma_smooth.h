#pragma once
#include <cstdint>
#include "container/frame_headers.h"
void apply_chroma_smoothing(const frame_headers& headers, uint16_t* image, int method);
