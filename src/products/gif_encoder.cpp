/*
 * Produces the bytes of an animated GIF in pieces that the caller lays end to end: one header,
 * then a record per frame, then the trailer byte, which is not written here. Both writers move a
 * pointer through the caller's buffer and return the distance covered, without a capacity check,
 * so the buffer must be sized beforehand. The size function repeats the frame writer's layout as
 * arithmetic, and the two must change together.
 */
#include "products/gif_encoder.h"

#include <cstring>

namespace {

constexpr uint8_t CLEAR_CODE = 128;
constexpr uint8_t END_CODE = 129;
constexpr uint8_t MIN_CODE_SIZE = 7;
constexpr int PALETTE_ENTRIES = 128;

// Stores the low byte first whatever the host's byte order, and returns the next write position so
// calls chain.
uint8_t* put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t(v >> 8);
    return p + 2;
}

}  // namespace

size_t gif_write_header(uint8_t* out, uint16_t width, uint16_t height) {
    uint8_t* p = out;
    std::memcpy(p, "GIF89a", 6);
    p += 6;
    p = put16(p, width);
    p = put16(p, height);
    *p++ = 0xF6;  // global table of 2^(6+1) entries, colour resolution 7
    *p++ = 0;     // background
    *p++ = 0;     // aspect ratio
    for (int k = 0; k < PALETTE_ENTRIES; k++) {
        // Code k shows as grey 2k, so the brightest code, 127, gives 254.
        uint8_t grey = uint8_t(2 * k);
        *p++ = grey;
        *p++ = grey;
        *p++ = grey;
    }
    static const uint8_t loop_extension[19] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                               'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
    std::memcpy(p, loop_extension, sizeof loop_extension);
    p += sizeof loop_extension;
    return size_t(p - out);
}

size_t gif_frame_record_size(uint32_t pixels) {
    // For 250 pixels: two full sub-blocks and a rest of 0, so 19 + 254 + 3 + 1 = 277 bytes.
    size_t full = pixels / GIF_PIXELS_PER_SUB_BLOCK;
    size_t rest = pixels % GIF_PIXELS_PER_SUB_BLOCK;
    // extension 8, descriptor 10, code size 1, full sub-blocks of 127,
    // last sub-block (length, clear, rest, end), terminator 1
    return 8 + 10 + 1 + full * (GIF_PIXELS_PER_SUB_BLOCK + 2) + (rest + 3) + 1;
}

size_t gif_write_frame(uint8_t* out, uint16_t width, uint16_t height, const uint8_t* codes) {
    uint8_t* p = out;
    // graphic control extension: no disposal, no transparency
    *p++ = 0x21;
    *p++ = 0xF9;
    *p++ = 0x04;
    *p++ = 0x00;
    p = put16(p, GIF_FRAME_DELAY);
    *p++ = 0x00;
    *p++ = 0x00;
    // image descriptor: full screen, no local table, not interlaced
    *p++ = 0x2C;
    p = put16(p, 0);
    p = put16(p, 0);
    p = put16(p, width);
    p = put16(p, height);
    *p++ = 0x00;
    *p++ = MIN_CODE_SIZE;

    uint32_t pixels = uint32_t(width) * height;
    uint32_t done = 0;
    // A multiple of 125 leaves rest at 0, and the last sub-block then holds just the clear and end
    // codes.
    while (pixels - done >= GIF_PIXELS_PER_SUB_BLOCK) {
        *p++ = GIF_PIXELS_PER_SUB_BLOCK + 1;
        *p++ = CLEAR_CODE;
        // Pixel codes go out unchecked; one above 127 would be read as a clear, end or table code.
        std::memcpy(p, codes + done, GIF_PIXELS_PER_SUB_BLOCK);
        p += GIF_PIXELS_PER_SUB_BLOCK;
        done += GIF_PIXELS_PER_SUB_BLOCK;
    }
    uint32_t rest = pixels - done;
    *p++ = uint8_t(rest + 2);
    *p++ = CLEAR_CODE;
    if (rest) std::memcpy(p, codes + done, rest);
    p += rest;
    *p++ = END_CODE;
    *p++ = 0x00;  // block terminator
    return size_t(p - out);
}
