// The looping grey preview of a recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Size bound of the preview of a frame of the given size:
// 10 * (n + 2 * (n / 125)) + 637 with n = (w / 4) * (h / 4) + 1.
uint32_t preview_size_bound(uint32_t frame_width, uint32_t frame_height);

// Writes the GIF into dest; returns buffer_size on success, 0 when nothing was written.
size_t build_preview_gif(const std::string& recording_path, uint8_t* dest, size_t buffer_size);
