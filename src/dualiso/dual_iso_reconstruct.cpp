// Dual-ISO reconstruction: the entry, the order of the steps and what they
// hand on, the noise and dynamic-range reports. The steps work on a 20-bit
// copy of the frame; the result goes back into the 16-bit frame at 4 times
// the input scale.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "corrections/focus_pixels.h"
#include "dualiso/detect/exposure_matching.h"
#include "dualiso/dual_iso.h"
#include "dualiso/frame/frame_buffers.h"
#include "dualiso/frame/working_frame.h"
#include "dualiso/input_checks.h"
#include "dualiso/interpolate/interpolation.h"
#include "dualiso/merge/final_blend.h"
#include "dualiso/merge/resolution_merge.h"

namespace {

// Noise of each line group in 14-bit units. It would be measured on an
// optical-black strip left of the active area; the working description's
// active area starts at column 0, so the strip is empty and this fallback
// is always used.
constexpr double FALLBACK_NOISE = 8;

struct reconstruction_options {
    int interpolation_method;  // 0 edge-directed, anything else mean23
    bool fullres;
    bool alias_map;
    int chroma_smooth;
};

// The per-call images. The smoothed images are separate buffers only when
// chroma smoothing is on (and, for the full-resolution one, full resolution
// is on); otherwise they are the images themselves. With full resolution
// off there is no full-resolution image at all. Every image is written
// whole by its step before it is read, except the alias map, which starts
// at 0. The images of the merges are taken only once the interpolation has
// given back its own, so that a frame holds the larger of the two sets at a
// time, not both.
struct reconstruction_buffers {
    frame_buffer<int32_t> dark, bright, full, full_smoothed, half, half_smoothed;
    frame_buffer<uint16_t> mask, alias;
    int32_t* full_smooth = nullptr;
    int32_t* half_smooth = nullptr;

    bool allocate_planes(size_t n) {
        dark.reset(n);
        bright.reset(n);
        return dark && bright;
    }
    bool allocate_merges(size_t n, const reconstruction_options& o) {
        const bool smoothing = o.chroma_smooth != 0;
        half.reset(n);
        mask.reset(n);
        if (!half || !mask) return false;
        if (o.fullres && !(full.reset(n), full)) return false;
        if (o.fullres && smoothing && !(full_smoothed.reset(n), full_smoothed)) return false;
        if (smoothing && !(half_smoothed.reset(n), half_smoothed)) return false;
        if (o.alias_map) {
            alias.reset(n);
            if (!alias) return false;
            std::fill(alias.get(), alias.get() + n, uint16_t(0));
        }
        full_smooth = full_smoothed ? full_smoothed.get() : full.get();
        half_smooth = half_smoothed ? half_smoothed.get() : half.get();
        return true;
    }
};

// log2 of a level difference taken in single precision.
double log2_of(int difference) { return std::log2(float(difference)); }

// At the horizontal edge of a highlight the dark rows of a bright pixel's
// colour, two above and two below, lie on either side of the bright rows'
// clip level, and their mean rebuilds the pixel far too dark (a dark or
// violet fringe two rows high inside the highlight) or too bright (just
// outside it). The pixel takes the side it belongs to: the one above the
// clip when it is clipped itself, the one below when it is not. A clipped
// pixel whose dark neighbours both lie below the clip stands for the clip.
void hold_clipped_highlights(const reconstruction& rec) {
    const int32_t* frame = rec.frame;
    int32_t* dark = rec.dark;
    const int bright_clip = rec.bright_clip;
    const int* line_is_bright = rec.line_is_bright;
    const working_description& desc = rec.desc;
    const size_t w = size_t(desc.width);
    for (int y = 2; y + 2 < desc.height; y++) {
        if (!line_is_bright[y % 4]) continue;
        const size_t row = size_t(y) * w;
        for (size_t x = 0; x < w; x++) {
            const size_t i = row + x;
            const int32_t up = frame[i - 2 * w], down = frame[i + 2 * w];
            const bool clipped = frame[i] >= bright_clip;
            const int above = (up >= bright_clip) + (down >= bright_clip);
            if (above == 1)
                dark[i] = clipped ? std::max(up, down) : std::min(up, down);
            else if (above == 0 && clipped && dark[i] < bright_clip)
                dark[i] = bright_clip;
        }
    }
}

int report_allocation_failure() {
    fprintf(stderr, "dual_iso_reconstruct: malloc error: %s\n", strerror(ENOMEM));
    return 0;
}

int reconstruct(uint16_t* image, working_description desc, const reconstruction_options& o, int* phase) {
    if (desc.width <= 0 || desc.height <= 0) return 0;
    const int rggb = detect_rggb(image, desc);
    if (rggb < 0) return 0;
    *phase = rggb;
    // From here every frame starts with a red-green row: a frame starting
    // with a green-blue row is worked on from its row 1.
    uint16_t* frame16 = image;
    if (!rggb) {
        frame16 = image + desc.width;
        desc.height -= 1;
        desc.active_top = 1;
        desc.active_bottom = desc.height;
    }

    int line_is_bright[4];
    if (!classify_iso_lines(frame16, rggb, desc, line_is_bright)) return 0;

    const int black = desc.black_level * WORKING_SCALE;
    desc.black_level = black;

    int white_dark = 0, white_bright = 0;
    estimate_white_levels(frame16, line_is_bright, desc, &white_dark, &white_bright);
    white_dark *= WORKING_SCALE;
    white_bright *= WORKING_SCALE;
    desc.white_level = white_dark;
    // The dynamic ranges and the blending weights are logarithms of the
    // white levels' distances to black.
    if (white_dark <= black || white_bright <= black) {
        fprintf(stderr, "dual_iso_reconstruct: white levels %d and %d are not above black %d\n",
                white_dark / WORKING_SCALE, white_bright / WORKING_SCALE, black / WORKING_SCALE);
        return 0;
    }
    const double noise_low = FALLBACK_NOISE, noise_high = FALLBACK_NOISE;
    printf("Noise levels    : %.02f %.02f %.02f %.02f (14-bit)\n", FALLBACK_NOISE, FALLBACK_NOISE, FALLBACK_NOISE,
           FALLBACK_NOISE);

    const size_t n = size_t(desc.width) * desc.height;
    frame_buffer<int32_t> frame(n);
    if (!frame) return report_allocation_failure();
    make_working_frame(frame16, frame.get(), desc);
    const double noise_floor20 = noise_low * WORKING_SCALE;
    const double noise_low_ev = std::log2(noise_low) + 6, noise_high_ev = std::log2(noise_high) + 6;

    reconstruction_buffers buf;
    if (!buf.allocate_planes(n)) return report_allocation_failure();

    int bright_clip = white_bright;
    double ev_gap = 0;
    if (!fit_iso_ratio(frame.get(), line_is_bright, desc, &bright_clip, &ev_gap)) return 0;
    const double dark_range_ev = log2_of(white_dark - black) - noise_low_ev;
    const double bright_range_ev = log2_of(white_bright - black) - noise_high_ev;
    printf("Dynamic range   : %.02f (+) %.02f => %.02f EV (in theory)\n", dark_range_ev, bright_range_ev,
           bright_range_ev + ev_gap);

    reconstruction rec{};
    rec.desc = desc;
    std::copy(line_is_bright, line_is_bright + 4, rec.line_is_bright);
    rec.black = black;
    rec.white_dark = white_dark;
    rec.bright_clip = bright_clip;
    rec.noise20 = int(noise_floor20);
    rec.ev_gap = ev_gap;
    rec.dark_range_ev = dark_range_ev;
    rec.chroma_smooth = o.chroma_smooth;
    rec.frame = frame.get();
    rec.dark = buf.dark.get();
    rec.bright = buf.bright.get();

    if (o.interpolation_method == 0)
        interpolate_edge_directed(rec);
    else
        interpolate_mean23(rec);
    fill_borders(rec);
    hold_clipped_highlights(rec);
    follow_own_samples_at_edges(rec);

    if (!buf.allocate_merges(n, o)) return report_allocation_failure();
    rec.full = buf.full.get();
    rec.full_smooth = buf.full_smooth;
    rec.half = buf.half.get();
    rec.half_smooth = buf.half_smooth;
    rec.alias = buf.alias.get();
    rec.mask = buf.mask.get();
    if (o.fullres) rebuild_full_resolution(rec);
    if (!blend_half_resolution(rec)) return 0;
    blend_final(rec);

    printf("Noise level     : %.02f (20-bit), ideally %.02f\n", FALLBACK_NOISE, FALLBACK_NOISE);
    printf("Dynamic range   : %.02f EV (cooked)\n", log2_of(white_dark - black) - log2_of(int(FALLBACK_NOISE)));

    convert_to_16bit(frame16, frame.get(), desc);
    // A skipped first row takes the merged row of its colours below it: on
    // its own it would keep one exposure, 2^gap too bright when a bright row.
    if (frame16 != image) std::copy(image + 2 * size_t(desc.width), image + 3 * size_t(desc.width), image);
    return 1;
}

// Below this many rows or columns the sampled measurements (every third
// row and column, percentiles of the largest values, a ratio fitted on the
// top two percent) rest on too few samples: the result would be noise.
constexpr int RECONSTRUCTION_MIN_SIDE = 96;

// Bits short of 14 in a recording of fewer bits per sample: its samples and
// levels are worked on shifted up by that much, so that every level the
// steps fix (white bounds, margins, the noise floor) stands for the same
// fraction of the range at every bit depth the recorder writes.
// Samples above the declared depth mean the declaration is not to be trusted.
int bits_below_14(const rawi_block& rawi, const uint16_t* image, size_t n) {
    const int bits = rawi.bits_per_pixel;
    if (bits < 10 || bits >= 14 || rawi.white_level >= (1 << bits)) return 0;
    for (size_t i = 0; i < n; i++)
        if (image[i] >> bits) return 0;
    return 14 - bits;
}

void shift_samples(uint16_t* image, size_t n, int shift, bool up) {
    for (size_t i = 0; i < n; i++) image[i] = uint16_t(up ? image[i] << shift : image[i] >> shift);
}

}  // namespace

int dual_iso_reconstruct(frame_headers& headers, uint16_t* image, int interpolation_method, int fullres,
                         int alias_map, int chroma_smooth, dual_iso_outcome* outcome) {
    dual_iso_outcome ignored;
    dual_iso_outcome& found = outcome ? *outcome : ignored;
    found = dual_iso_outcome();
    const size_t n = size_t(headers.rawi.frame_width) * headers.rawi.frame_height;
    if (!dual_iso_input_usable("dual_iso_reconstruct", headers, image, n * 2)) return 0;
    if (headers.rawi.frame_width < RECONSTRUCTION_MIN_SIDE || headers.rawi.frame_height < RECONSTRUCTION_MIN_SIDE) {
        fprintf(stderr,
                "dual_iso_reconstruct: frame of %dx%d is too small to tell its exposures apart (at least %dx%d)\n",
                headers.rawi.frame_width, headers.rawi.frame_height, RECONSTRUCTION_MIN_SIDE, RECONSTRUCTION_MIN_SIDE);
        return 0;
    }
    // Undone exactly when the frame is left unreconstructed.
    const int shift = bits_below_14(headers.rawi, image, n);
    frame_headers scaled = headers;
    scaled.rawi.black_level <<= shift;
    scaled.rawi.white_level <<= shift;
    const working_description desc = make_working_description(scaled.rawi);
    shift_samples(image, n, shift, true);
    if (!looks_interlaced(image, desc)) {
        shift_samples(image, n, shift, false);
        return 0;
    }
    // Vertical neighbours lie in rows of the other exposure.
    repair_focus_pixels(scaled, image, 1);
    found.focus_pixels_repaired = true;
    const reconstruction_options options{interpolation_method, fullres != 0, alias_map != 0, chroma_smooth};
    int rggb = 1;
    if (!reconstruct(image, desc, options, &rggb)) {
        fprintf(stderr, "dual_iso_reconstruct: its exposures cannot be told apart (see the report); the frame is left as recorded\n");
        shift_samples(image, n, shift, false);
        return 0;
    }
    headers.rawi.black_level = scaled.rawi.black_level * 4;
    headers.rawi.white_level = scaled.rawi.white_level * 4;
    found.green_blue_first = !rggb;
    return 1;
}
