// The checks both dual-ISO entries make before touching a frame, so that no
// step has to cope with a frame it cannot sample or levels it cannot scale.
#pragma once
#include <cstddef>
#include <cstdint>
#include "container/frame_headers.h"

// Smallest frame the dual-ISO steps are run on.
constexpr int DUAL_ISO_MIN_WIDTH = 16;
constexpr int DUAL_ISO_MIN_HEIGHT = 16;
// The output scale is 4 times the input's, so the input must fit 14 bits.
constexpr int DUAL_ISO_MAX_SAMPLE = 16383;

// True when the frame can be processed: at least the minimum size, a buffer
// of size_bytes that holds every sample, 0 <= black < white <= 16383, every
// sample at most 16383 and not all samples the same. Otherwise prints
// "<routine>: <reason>\n" to standard error and returns false.
bool dual_iso_input_usable(const char* routine, const frame_headers& headers, const uint16_t* image,
                           size_t size_bytes);
