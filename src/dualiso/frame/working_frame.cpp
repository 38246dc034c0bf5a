#include "dualiso/frame/working_frame.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "corrections/raw_tables.h"

namespace {

constexpr int LEVELS_14BIT = 16384;

// First row of the histogram rows: the active top rounded up to a multiple
// of 4; they end before the last whole group of four rows.
int first_group_row(int top) { return (top + 3) / 4 * 4; }

}  // namespace

working_description make_working_description(const rawi_block& rawi) {
    working_description d;
    d.width = rawi.frame_width;
    d.height = rawi.frame_height;
    d.black_level = rawi.black_level;
    d.white_level = rawi.white_level;
    d.active_top = 0;
    d.active_left = 0;
    d.active_bottom = d.height;
    d.active_right = d.width;
    return d;
}

int looks_interlaced(const uint16_t* image, const working_description& desc) {
    const double* raw2ev = get_raw2ev_double(desc.black_level);
    if (!raw2ev) return 0;
    const int w = desc.width, h = desc.height;
    const int black = desc.black_level, white = desc.white_level;
    double sum = 0;
    long count = 0;
    for (int y = 2; y < h - 2; y++) {
        const uint16_t* row = image + size_t(y) * w;
        const uint16_t* below = row + 2 * size_t(w);
        for (int x = 2; x < w - 2; x++) {
            const int p = row[x], q = below[x];
            if ((p > black + 32 || q > black + 32) && p < white && q < white) {
                sum += std::fabs(raw2ev[q] - raw2ev[p]);
                count++;
            }
        }
    }
    // Too few samples between black and white to compare: say why.
    if (size_t(count) < size_t(w) * h / 100) {
        fprintf(stderr,
                "dual_iso_reconstruct: %ld of %dx%d samples lie between black and white: the frame is black or "
                "clipped, nothing to tell its exposures apart by\n",
                count, w, h);
        return 0;
    }
    if (sum / count > 0.5) return 1;
    fprintf(stderr, "dual_iso_reconstruct: rows two apart do not differ: not interlaced\n");
    return 0;
}

int detect_rggb(const uint16_t* image, const working_description& desc) {
    std::unique_ptr<uint32_t[]> hist(new (std::nothrow) uint32_t[4 * LEVELS_14BIT]());
    if (!hist) {
        fprintf(stderr, "detect_rggb: malloc error: %s\n", strerror(ENOMEM));
        return -1;
    }
    const int w = desc.width;
    for (int y = first_group_row(desc.active_top); y < desc.height / 4 * 4; y++) {
        const uint16_t* row = image + size_t(y) * w;
        uint32_t* h = hist.get() + (y % 2) * 2 * LEVELS_14BIT;
        for (int x = 0; x < w; x++) h[(x % 2) * LEVELS_14BIT + (row[x] & 0x3FFF)]++;
    }
    // Cumulative counts: position (row parity, column parity) = 2 * r + c.
    double s_main = 0, s_anti = 0;
    uint64_t c[4] = {0, 0, 0, 0};
    for (int v = 0; v < LEVELS_14BIT; v++) {
        for (int k = 0; k < 4; k++) c[k] += hist[k * LEVELS_14BIT + v];
        s_main += std::fabs(double(c[0]) - double(c[3]));
        s_anti += std::fabs(double(c[1]) - double(c[2]));
    }
    return s_main > s_anti;
}

void make_working_frame(const uint16_t* image, int32_t* frame, const working_description& desc) {
    const size_t n = size_t(desc.width) * desc.height;
    for (size_t i = 0; i < n; i++) frame[i] = (image[i] & 0x3FFF) * WORKING_SCALE;
}

namespace {

// A threshold of 0 .. 15 that looks random from pixel to pixel, so that
// every colour and every line group sees all of them alike.
uint32_t dither_threshold(size_t i) {
    uint32_t h = uint32_t(i) * 0x9E3779B1u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h >> 28;
}

}  // namespace

void convert_to_16bit(uint16_t* image, const int32_t* frame, const working_description& desc) {
    const size_t n = size_t(desc.width) * desc.height;
    // v / 16 of the unsigned value, rounded up or down with a threshold of
    // its own per pixel: its mean is then v / 16 exactly. Rounding to the
    // nearest would lift or lower whole exposures, since the bright rows'
    // samples, scaled down by a power of two, all lie at one offset from the
    // output's steps at some gaps. Multiples of 16 stay exact.
    for (size_t i = 0; i < n; i++) {
        const uint64_t out = (uint64_t(uint32_t(frame[i])) + dither_threshold(i)) >> 4;
        image[i] = out > 65535 ? 65535 : uint16_t(out);
    }
}
