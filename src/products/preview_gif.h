// The looping grey preview of a recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "container/recording.h"

// Size bound of the preview of a frame of the given size:
// 10 * (n + 2 * (n / 125)) + 637 with n = (w / 4) * (h / 4) + 1.
uint32_t preview_size_bound(uint32_t frame_width, uint32_t frame_height);

// Whether frame 0, whose headers are given, has a payload that holds its
// size. The preview's size and every buffer of its builder come from that
// frame's dimensions, so they must come from a payload, not from a header
// alone: check this before sizing anything from them.
bool preview_frame_fits(const recording& source, const frame_headers& first);

// Writes the GIF into dest; returns buffer_size on success, 0 when nothing
// was written. `first` holds frame 0's headers, already accepted by
// preview_frame_fits.
size_t build_preview_gif(const recording& source, const frame_headers& first, uint8_t* dest, size_t buffer_size);
// The same, reading and checking frame 0 itself (0 also when it fails the
// check).
size_t build_preview_gif(const recording& source, uint8_t* dest, size_t buffer_size);
size_t build_preview_gif(const std::string& recording_path, uint8_t* dest, size_t buffer_size);

constexpr int PREVIEW_TONE_ENTRIES = 1024;  // indexed by raw value / 16

// The logarithmic grey curve: entry v is the pixel code (0..126) of raw
// values 16 v .. 16 v + 15 above the given black level.
void build_preview_tone_table(int black_level, uint8_t table[PREVIEW_TONE_ENTRIES]);

// Pixel code of one raw value; values above the table's 14-bit range take
// its last entry.
inline uint8_t preview_tone(const uint8_t table[PREVIEW_TONE_ENTRIES], uint16_t raw) {
    unsigned v = raw / 16u;
    return table[v < PREVIEW_TONE_ENTRIES ? v : PREVIEW_TONE_ENTRIES - 1];
}
