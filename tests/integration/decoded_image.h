// Frames developed by real raw decoders from the mount, for tests that look
// at what a user sees: dcraw and LibRaw's dcraw_emu with the camera's white
// balance, as linear 16-bit RGB.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "krx_writer/scene_chart.h"
#include "support/raw_decoder_tools.h"

struct rgb_image {
    int width = 0, height = 0;
    std::vector<uint16_t> rgb;  // interleaved, row-major
};

// A 16-bit binary PPM (big-endian); an empty image when it is not one.
inline rgb_image read_ppm16(const std::string& bytes) {
    rgb_image out;
    int w = 0, h = 0, maxval = 0, consumed = 0;
    if (sscanf(bytes.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &consumed) != 3 || maxval < 256) return out;
    size_t start = size_t(consumed) + 1;
    if (w <= 0 || h <= 0 || bytes.size() < start + size_t(w) * h * 6) return out;
    out.rgb.resize(size_t(w) * h * 3);
    for (size_t i = 0; i < out.rgb.size(); i++)
        out.rgb[i] = uint16_t(uint8_t(bytes[start + 2 * i]) << 8 | uint8_t(bytes[start + 2 * i + 1]));
    out.width = w;
    out.height = h;
    return out;
}

// The decoders, each developing `dng` with its as-shot white balance into
// linear 16-bit sRGB; `scratch` is a directory for their output.
enum class developer { dcraw, libraw };
inline const char* developer_name(developer d) { return d == developer::dcraw ? "dcraw" : "dcraw_emu"; }

inline rgb_image develop(developer d, const std::string& dng, const std::string& scratch) {
    if (d == developer::dcraw) return read_ppm16(run_tool("dcraw -w -4 -c '" + dng + "' 2>/dev/null"));
    std::string out = scratch + "/developed.ppm";
    std::remove(out.c_str());
    run_tool("dcraw_emu -w -4 -Z '" + out + "' '" + dng + "' 2>&1");
    return read_ppm16(read_whole_file(out));
}

struct rgb_mean {
    double r = 0, g = 0, b = 0;
};

// Mean colour of a patch, `inset` pixels in from its edges (demosaicing
// spreads the neighbours' colour over the border).
inline rgb_mean patch_mean(const rgb_image& img, const chart_patch& p, uint32_t inset = 3) {
    rgb_mean m;
    size_t n = 0;
    for (uint32_t y = p.y0 + inset; y + inset < p.y1 && int(y) < img.height; y++)
        for (uint32_t x = p.x0 + inset; x + inset < p.x1 && int(x) < img.width; x++) {
            const uint16_t* px = &img.rgb[(size_t(y) * img.width + x) * 3];
            m.r += px[0];
            m.g += px[1];
            m.b += px[2];
            n++;
        }
    if (n) {
        m.r /= n;
        m.g /= n;
        m.b /= n;
    }
    return m;
}
