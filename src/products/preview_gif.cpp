// The preview animation: ten frames spread over the recording, every fourth
// pixel of every fourth row (a green site), mapped to grey by a table.
#include "products/preview_gif.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "container/recording.h"
#include "products/gif_encoder.h"

namespace {

constexpr uint32_t PREVIEW_FRAMES = 10;
constexpr uint32_t PREVIEW_SCALE = 4;

// A side of the preview: a quarter of the frame's, but at least one pixel,
// since decoders refuse a screen without any.
uint16_t preview_side(uint32_t frame_side) {
    const uint16_t side = uint16_t(frame_side / PREVIEW_SCALE);
    return side ? side : 1;
}

}  // namespace

uint32_t preview_size_bound(uint32_t frame_width, uint32_t frame_height) {
    uint64_t w4 = preview_side(frame_width);
    uint64_t h4 = preview_side(frame_height);
    uint64_t n = w4 * h4 + 1;
    return uint32_t((n + 2 * (n / GIF_PIXELS_PER_SUB_BLOCK)) * PREVIEW_FRAMES + 637);
}

void build_preview_tone_table(int black_level, uint8_t table[PREVIEW_TONE_ENTRIES]) {
    int b = black_level / 16;
    for (int v = 0; v < PREVIEW_TONE_ENTRIES; v++) {
        if (v <= b) {
            table[v] = 0;
            continue;
        }
        // log2 in single precision, the scaling in double, as the curve was defined
        float lg = std::log2(float(v - b));
        int f = int(double(lg) * 255.0 / 10.0);
        table[v] = uint8_t(f * f / 510);
    }
}

bool preview_frame_fits(const recording& source, const frame_headers& first) {
    return frame_fits_payload(first, source.file(first.chunk_number),
                              size_t(first.rawi.frame_width) * first.rawi.frame_height * sizeof(uint16_t));
}

size_t build_preview_gif(const recording& source, const frame_headers& first, uint8_t* dest, size_t buffer_size) {
    const uint32_t frame_count = source.frame_count();
    if (frame_count == 0) return 0;
    const uint32_t w = first.rawi.frame_width;
    const uint32_t h = first.rawi.frame_height;
    if (w == 0 || h == 0) return 0;  // no pixel to show
    const uint16_t w4 = preview_side(w);
    const uint16_t h4 = preview_side(h);
    const uint32_t pixels = uint32_t(w4) * h4;
    const size_t size = preview_size_bound(w, h);

    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[size]());
    if (!out) {
        fprintf(stderr, "malloc error (requested size: %zu)\n", size);
        return 0;
    }
    const size_t frame_bytes = size_t(w) * h * sizeof(uint16_t);
    std::unique_ptr<uint16_t[]> frame(new (std::nothrow) uint16_t[frame_bytes ? size_t(w) * h : 1]());
    std::unique_ptr<uint8_t[]> codes(new (std::nothrow) uint8_t[pixels]);
    if (!frame || !codes) return 0;

    uint8_t tone[PREVIEW_TONE_ENTRIES];
    build_preview_tone_table(first.rawi.black_level, tone);

    size_t pos = gif_write_header(out.get(), w4, h4);
    bool any_decoded = false;
    for (uint32_t i = 0; i < PREVIEW_FRAMES; i++) {
        uint32_t number = uint32_t(uint64_t(i) * frame_count / PREVIEW_FRAMES);
        frame_headers headers{};
        if (!recording_frame_headers(source, number, &headers)) {
            fprintf(stderr, "GIF Error: could not get KRX frame headers\n");
            continue;
        }
        // A frame in a file the chunk list does not hold keeps the previous
        // picture, as a failed extraction does.
        if (const krx_file* file = source.file(headers.chunk_number))
            any_decoded |= get_image_data(headers, file, frame.get(), frame_bytes) != frame_decode::failed;
        // A frame narrower than two pixels shows its last column instead.
        const uint32_t last_x = w ? w - 1 : 0;
        for (uint32_t j = 0; j < h4; j++) {
            const uint16_t* row = frame.get() + size_t(PREVIEW_SCALE) * j * w;
            uint8_t* line = codes.get() + size_t(j) * w4;
            for (uint32_t x = 0; x < w4; x++) {
                const uint32_t at = PREVIEW_SCALE * x + 1;
                line[x] = preview_tone(tone, row[at < last_x ? at : last_x]);
            }
        }
        pos += gif_write_frame(out.get() + pos, w4, h4, codes.get());
    }
    out[pos++] = GIF_TRAILER;
    // Not one picture: a black animation would pass for a dark recording.
    if (!any_decoded) return 0;

    std::memcpy(dest, out.get(), buffer_size < size ? buffer_size : size);
    return buffer_size;
}

size_t build_preview_gif(const recording& source, uint8_t* dest, size_t buffer_size) {
    frame_headers first{};
    if (!recording_frame_headers(source, 0, &first) || !preview_frame_fits(source, first)) return 0;
    return build_preview_gif(source, first, dest, buffer_size);
}

size_t build_preview_gif(const std::string& recording_path, uint8_t* dest, size_t buffer_size) {
    return build_preview_gif(*open_recording(recording_path), dest, buffer_size);
}
