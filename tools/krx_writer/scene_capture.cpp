// The chart through a camera: colour from the DNG header the frames get,
// exposure per row, read noise and clipping.
#include "krx_writer/scene_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "container/frame_headers.h"
#include "krx_writer/plan_records.h"
#include "krx_writer/sample_hash.h"
#include "render/dng_writer.h"

namespace {

constexpr uint16_t TAG_COLOR_MATRIX_2 = 50722;
constexpr uint16_t TAG_AS_SHOT_NEUTRAL = 50728;
// The TIFF header takes 8 bytes, and read_rationals expects the first directory right behind it
// instead of following the offset stored at byte 4.
constexpr size_t IFD0 = 8;

// Linear sRGB (D65) to XYZ, the space the header's colour matrices start from.
const double SRGB_TO_XYZ[3][3] = {
    {0.412453, 0.357580, 0.180423},
    {0.212671, 0.715160, 0.072169},
    {0.019334, 0.119193, 0.950227},
};

uint32_t get_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The `count` rationals of IFD0's entry `tag` as doubles; false when the
// header has no such entry.
bool read_rationals(const uint8_t* header, uint16_t tag, bool is_signed, int count, double* out) {
    uint16_t entries = get_u16(header + IFD0);
    for (uint16_t i = 0; i < entries; i++) {
        // A two-byte entry count comes first, then 12-byte entries: tag at 0, type at 2, value
        // count at 4, value offset at 8. The type is not checked, so the caller must pass the
        // right signedness.
        const uint8_t* e = header + IFD0 + 2 + 12 * size_t(i);
        if (get_u16(e) != tag || get_u32(e + 4) != uint32_t(count)) continue;
        uint32_t at = get_u32(e + 8);
        // A rational takes 8 bytes and cannot fit the entry's 4-byte field, so the field holds an
        // offset from the start of the header.
        if (at + 8 * size_t(count) > DNG_HEADER_BYTES) return false;
        for (int k = 0; k < count; k++) {
            uint32_t n = get_u32(header + at + 8 * k), d = get_u32(header + at + 8 * k + 4);
            // Earlier elements of `out` may already be written here, so callers should use the
            // array only after a true return.
            if (d == 0) return false;
            out[k] = is_signed ? double(int32_t(n)) / double(int32_t(d)) : double(n) / double(d);
        }
        return true;
    }
    return false;
}

// Camera from linear sRGB: the colour matrix times the sRGB primaries.
void camera_from_srgb(const camera_colour& camera, double out[3][3]) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            out[i][j] = 0;
            for (int k = 0; k < 3; k++) out[i][j] += camera.matrix[i * 3 + k] * SRGB_TO_XYZ[k][j];
        }
}

// A standard normal deviate that depends only on its arguments.
double gaussian(uint32_t seed, uint32_t frame, uint32_t x, uint32_t y) {
    // Box-Muller transform on two 24-bit uniforms, the second derived from the first hash. The
    // added 0.5 keeps u1 above zero, so the logarithm stays finite and no deviate exceeds about
    // 5.9 in size.
    uint32_t h1 = hash4(seed, frame, x, y);
    uint32_t h2 = mix(h1 ^ 0x85ebca6bU);
    double u1 = (double(h1 >> 8) + 0.5) / 16777216.0, u2 = double(h2 >> 8) / 16777216.0;
    return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

// With black 2048, black_delta 10, a gap of 3 and signal 100, a dark row gives 2148 and a bright
// one 2048 + 10 + 800 = 2858.
double exposed_value(int black, const scene_capture& shot, uint32_t y, double signal) {
    if (!row_is_bright(shot, y)) return black + signal;
    return black + shot.black_delta + signal * std::exp2(shot.iso_gap_ev);
}

}  // namespace

camera_colour camera_colour_of(const krx_recording_plan& plan) {
    frame_headers h = {};
    h.rawi = rawi_record(plan, plan.black_level, plan.white_level);
    h.idnt = idnt_record(plan);
    h.wbal = wbal_record(plan);
    // These defaults, equal channels and an identity matrix, stay in place for whatever the header
    // fails to supply.
    camera_colour out = {{1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    std::unique_ptr<uint8_t[]> header(new uint8_t[DNG_HEADER_BYTES]);
    if (build_dng_header(h, header.get(), DNG_HEADER_BYTES, "", 0) != DNG_HEADER_BYTES) return out;
    double neutral[3], matrix[9];
    // Scaled so that green is 1: a neutral of 0.4, 0.8, 0.6 becomes 0.5, 1, 0.75. Chart radiance
    // is counted in green units, which relies on this.
    if (read_rationals(header.get(), TAG_AS_SHOT_NEUTRAL, false, 3, neutral) && neutral[1] > 0)
        for (int c = 0; c < 3; c++) out.neutral[c] = neutral[c] / neutral[1];
    if (read_rationals(header.get(), TAG_COLOR_MATRIX_2, true, 9, matrix)) std::copy(matrix, matrix + 9, out.matrix);
    return out;
}

double camera_response(const camera_colour& camera, const scene_rgb& colour, int channel) {
    double a[3][3];
    camera_from_srgb(camera, a);
    const double rgb[3] = {colour.r, colour.g, colour.b};
    double seen = 0, grey = 0;
    for (int j = 0; j < 3; j++) {
        seen += a[channel][j] * rgb[j];
        grey += a[channel][j];
    }
    // Relative to grey, so that grey is exactly the neutral; a camera never
    // sees less than nothing.
    double relative = grey != 0 ? seen / grey : rgb[channel];
    return camera.neutral[channel] * std::max(relative, 0.0);
}

// Columns and rows use different frame numbers, so column 0 and row 0 draw separate offsets.
double pattern_offset(const scene_capture& shot, uint32_t x, uint32_t y) {
    if (shot.pattern_noise == 0) return 0;
    // Frame numbers no recording reaches keep these apart from the read noise.
    return shot.pattern_noise * (gaussian(shot.seed, 0xFFFFFFFFu, x, 0) + gaussian(shot.seed, 0xFFFFFFFEu, 0, y));
}

bool row_is_bright(const scene_capture& shot, uint32_t y) {
    if (!shot.dual_iso) return false;
    uint32_t type = uint32_t(shot.line_pattern) & 3;
    // Adding 4 before subtracting keeps the unsigned sum from wrapping. For type 1, rows 0 to 3
    // give 3, 0, 1, 2, so rows 0 and 3 are bright.
    return (4 - type + y) % 4 >= 2;
}

int photosite_colour(const scene_capture& shot, uint32_t x, uint32_t y) {
    // Even rows run red, green and odd rows green, blue; starting with green-blue just shifts this
    // by one row.
    uint32_t row = y + (shot.green_blue_first ? 1 : 0);
    if ((row & 1) == 0) return (x & 1) ? 1 : 0;
    return (x & 1) ? 2 : 1;
}

std::vector<float> scene_signal(const krx_recording_plan& plan, const scene_chart& chart,
                                const scene_capture& shot) {
    camera_colour camera = camera_colour_of(plan);
    std::vector<float> out(size_t(plan.width) * plan.height);
    static const double sub[2] = {0.25, 0.75};
    for (uint32_t y = 0; y < plan.height; y++)
        for (uint32_t x = 0; x < plan.width; x++) {
            int c = photosite_colour(shot, x, y);
            double sum = 0;
            for (double dy : sub)
                for (double dx : sub) {
                    scene_point p = chart_point(chart, plan.width, plan.height, x + dx, y + dy);
                    // camera_response would return the same neutral for grey; the shortcut saves a
                    // matrix product per sub-sample.
                    bool grey = p.colour.r == 1 && p.colour.g == 1 && p.colour.b == 1;
                    sum += p.radiance * (grey ? camera.neutral[c] : camera_response(camera, p.colour, c));
                }
            out[size_t(y) * plan.width + x] = float(shot.exposure * sum / 4);
        }
    return out;
}

double exposed_value(const krx_recording_plan& plan, const scene_capture& shot, uint32_t y, double signal) {
    return exposed_value(plan.black_level, shot, y, signal);
}

krx_pixel_source scene_content(const krx_recording_plan& plan, const scene_chart& chart, const scene_capture& shot) {
    // The scene is rendered once here; copies of the returned lambda share the array and need
    // neither plan nor chart afterwards.
    auto signal = std::make_shared<const std::vector<float>>(scene_signal(plan, chart, shot));
    uint32_t width = plan.width;
    // The white level cannot exceed what the bit depth holds, 16383 for 14 bits. The clamp to 16
    // also keeps every sample within uint16_t.
    int white = std::min(plan.white_level, (1 << std::clamp(plan.bits_per_pixel, 1, 16)) - 1);
    int black = plan.black_level;
    return [signal, width, white, black, shot](uint32_t frame, uint32_t x, uint32_t y) -> uint16_t {
        size_t i = size_t(y) * width + x;
        double s = i < signal->size() ? (*signal)[i] : 0;
        bool bright = row_is_bright(shot, y);
        double noise = bright ? shot.bright_read_noise : shot.read_noise;
        // Noise is added after the ISO gain, so bright_read_noise is already in bright-row units
        // and is not multiplied by 2^gap. Only this read noise depends on the frame.
        double v = exposed_value(black, shot, y, s) + pattern_offset(shot, x, y) + noise * gaussian(shot.seed, frame, x, y);
        double floor = shot.clip_at_black ? black : 0;
        return uint16_t(std::clamp(std::round(v), floor, double(std::max(white, 0))));
    };
}
