// Frame payloads: packed bits, LZMA and lossless JPEG.
#include <lzma.h>

#include <cstring>

#include "krx_writer/krx_block_builder.h"
#include "krx_writer/krx_writer.h"
#include "krx_writer/ljpeg_encoder.h"

std::vector<uint8_t> pack_bits(const std::vector<uint16_t>& samples, int bits_per_pixel) {
    std::vector<uint8_t> out;
    if (bits_per_pixel < 1 || bits_per_pixel > 16) return out;
    uint64_t total_bits = uint64_t(samples.size()) * bits_per_pixel;
    // Rounds up to whole 16-bit words: three 14-bit samples are 42 bits, which take 3 words or 6
    // bytes.
    out.reserve(size_t((total_bits + 15) / 16 * 2));
    uint32_t mask = (1u << bits_per_pixel) - 1;
    uint64_t acc = 0;
    int bits = 0;
    for (uint16_t s : samples) {
        acc = (acc << bits_per_pixel) | (s & mask);
        bits += bits_per_pixel;
        // At most 15 bits stay pending between samples. With 14-bit samples the first word comes
        // out after the second sample: all 14 bits of the first, then the top 2 of the second,
        // with 12 bits left. Bits already written remain above the pending ones in acc and are cut
        // off by the 16-bit cast.
        while (bits >= 16) {
            uint16_t w = uint16_t(acc >> (bits - 16));
            out.push_back(uint8_t(w));
            out.push_back(uint8_t(w >> 8));
            bits -= 16;
        }
    }
    if (bits > 0) {
        // The leftover bits move to the top of the last word and zeros fill the rest: 12 pending
        // bits are shifted left by 4.
        uint16_t w = uint16_t(acc << (16 - bits));
        out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 8));
    }
    return out;
}

krx_bytes lzma_payload(const krx_bytes& packed) {
    lzma_options_lzma options;
    // liblzma returns true here when the preset is not supported.
    if (lzma_lzma_preset(&options, 1)) return {};
    // The chain must end with LZMA_VLI_UNKNOWN, and it points at options, which therefore has to
    // live until encoding is done.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    krx_bytes out(9, 0);
    uint32_t u = uint32_t(packed.size());
    std::memcpy(out.data(), &u, 4);
    uint32_t props_size = 0;
    // The prefix leaves exactly 5 bytes for the properties, so any other size would break the
    // layout.
    if (lzma_properties_size(&props_size, &filters[0]) != LZMA_OK || props_size != 5) return {};
    if (lzma_properties_encode(&filters[0], out.data() + 4) != LZMA_OK) return {};

    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, filters) != LZMA_OK) return {};
    // The encoder gets one fixed output buffer, half as large again as the input plus 1024 bytes.
    // If that fills up before the stream ends, the loop stops and the result is empty.
    out.resize(9 + packed.size() + packed.size() / 2 + 1024);
    strm.next_in = packed.data();
    strm.avail_in = packed.size();
    strm.next_out = out.data() + 9;
    strm.avail_out = out.size() - 9;
    lzma_ret ret;
    do {
        ret = lzma_code(&strm, LZMA_FINISH);
    } while (ret == LZMA_OK && strm.avail_out > 0);
    size_t produced = out.size() - 9 - strm.avail_out;
    // Released before the status check so the failure path frees the encoder too.
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END) return {};
    out.resize(9 + produced);
    return out;
}

namespace {

// The Bayer planes as quadrants: the even rows of the frame first, then the
// odd ones, and within each row the even columns first, then the odd ones
// (for odd sizes the even rows and columns are one more than the odd).
std::vector<uint16_t> bayer_planes_as_quadrants(const std::vector<uint16_t>& samples, int width, int height) {
    std::vector<uint16_t> out(samples.size(), 0);
    if (width <= 0 || height <= 0 || samples.size() < size_t(width) * height) return out;
    // Output is filled strictly in order. In a 4x4 frame the rows are taken as 0, 2, 1, 3 and so
    // are the columns, so the sample at x=1, y=2 lands at index 4 + 2 = 6.
    size_t at = 0;
    for (int parity_y = 0; parity_y < 2; parity_y++)
        for (int y = parity_y; y < height; y += 2)
            for (int parity_x = 0; parity_x < 2; parity_x++)
                for (int x = parity_x; x < width; x += 2) out[at++] = samples[size_t(y) * width + x];
    return out;
}

}  // namespace

krx_bytes ljpeg_payload(const std::vector<uint16_t>& samples, int width, int height, int bits_per_pixel,
                        int predictor) {
    std::vector<uint16_t> planes = bayer_planes_as_quadrants(samples, width, height);
    // The four planes are coded as one single-component image of the full frame size, so
    // prediction also runs across the quadrant borders.
    std::vector<uint8_t> stream = ljpeg_encode(planes.data(), width, height, bits_per_pixel, predictor);
    if (stream.empty()) return {};
    krx_bytes out(4 + stream.size(), 0);
    // The size in bytes of the decoded frame at two bytes per sample: 64x32 gives 4096.
    uint32_t e = uint32_t(2u * uint32_t(width) * uint32_t(height));
    std::memcpy(out.data(), &e, 4);
    if (!stream.empty()) std::memcpy(out.data() + 4, stream.data(), stream.size());
    return out;
}
