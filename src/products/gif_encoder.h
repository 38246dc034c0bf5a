// Byte layout of the preview animation: a GIF89a with a 128-entry grey
// palette, an endless loop and uncompressed image data (a clear code every
// 125 pixels keeps the decoder's code table below 256 entries, so codes stay
// 8 bits wide and each pixel is one byte).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t GIF_HEADER_SIZE = 416;  // signature, screen, palette, loop extension
constexpr uint8_t GIF_TRAILER = 0x3B;
constexpr uint16_t GIF_FRAME_DELAY = 50;  // hundredths of a second
constexpr uint32_t GIF_PIXELS_PER_SUB_BLOCK = 125;

// Writes the file header up to and including the loop extension; returns
// GIF_HEADER_SIZE. `out` must hold that many bytes.
size_t gif_write_header(uint8_t* out, uint16_t width, uint16_t height);

// Bytes of one frame record of `pixels` pixels.
size_t gif_frame_record_size(uint32_t pixels);

// Writes one frame record (control extension, descriptor, image data) of
// width * height pixel codes (0..127); returns gif_frame_record_size.
size_t gif_write_frame(uint8_t* out, uint16_t width, uint16_t height, const uint8_t* codes);
