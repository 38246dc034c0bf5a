// Renderers of the frame buffer cache: a frame file as DNG header + raw
// pixels, and the preview GIF of a recording.
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/frame_headers.h"
#include "render/image_buffer.h"

constexpr uint32_t DNG_HEADER_SIZE = 65536;

int process_frame(image_buffer& buffer);
int render_preview(image_buffer& buffer);
void deflicker_exposure(frame_headers& headers, int target, const uint16_t* image, size_t size_bytes);
