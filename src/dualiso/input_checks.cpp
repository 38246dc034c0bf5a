/*
 * Stops at the first failed check; size, buffer and levels come before the single pass over the
 * samples, which therefore stays within size_bytes.
 */
#include "dualiso/input_checks.h"

#include <cstdio>

bool dual_iso_input_usable(const char* routine, const frame_headers& headers, const uint16_t* image,
                           size_t size_bytes) {
    const int w = headers.rawi.frame_width, h = headers.rawi.frame_height;
    const int black = headers.rawi.black_level, white = headers.rawi.white_level;
    if (w < DUAL_ISO_MIN_WIDTH || h < DUAL_ISO_MIN_HEIGHT) {
        fprintf(stderr, "%s: frame of %dx%d is too small for dual ISO\n", routine, w, h);
        return false;
    }
    // Both dimensions are at least 16 here, so the cast cannot wrap a negative width.
    const size_t n = size_t(w) * h;
    // Halving the byte count drops an odd last byte: 511 bytes give 255 samples, one short of a
    // 16x16 frame.
    if (!image || size_bytes / 2 < n) {
        fprintf(stderr, "%s: buffer of %zu bytes does not hold a %dx%d frame\n", routine, size_bytes, w, h);
        return false;
    }
    if (black < 0 || white <= black) {
        fprintf(stderr, "%s: white level %d is not above black level %d\n", routine, white, black);
        return false;
    }
    if (white > DUAL_ISO_MAX_SAMPLE) {
        fprintf(stderr, "%s: white level %d is above 14 bits\n", routine, white);
        return false;
    }
    // Starting from a real sample is possible because n is at least 256 by now.
    uint16_t lo = image[0], hi = image[0];
    for (size_t i = 0; i < n; i++) {
        uint16_t v = image[i];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    if (hi > DUAL_ISO_MAX_SAMPLE) {
        fprintf(stderr, "%s: samples above 14 bits (up to %d)\n", routine, hi);
        return false;
    }
    if (lo == hi) {
        fprintf(stderr, "%s: every sample is %d\n", routine, lo);
        return false;
    }
    return true;
}
