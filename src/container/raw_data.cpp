// Reading a frame's pixels: packed bits, LZMA-compressed packed bits, or a
// lossless-JPEG stream holding the four Bayer planes as quadrants.
#include <lzma.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "container/block_reader.h"
#include "container/frame_headers.h"
#include "container/lossless_jpeg.h"

namespace {

constexpr size_t LZMA_HEADER = 9;  // u32 byte count, 5 property bytes
constexpr size_t UNPACK_SLACK = 8;

// Size of the file when it is a regular file, else -1 (the reads report).
int64_t regular_file_size(FILE* file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

// The frame's payload must lie inside its block and the block inside the
// file; a bad VIDF header is reported here instead of being read past.
bool payload_in_bounds(const frame_headers& h, FILE* file) {
    uint64_t block_size = h.vidf.header.block_size;
    uint64_t header_and_gap = uint64_t(sizeof(vidf_block)) + h.vidf.payload_gap;
    if (block_size < header_and_gap) {
        fprintf(stderr, "get_image_data: frame block of %llu bytes is too small for its payload gap of %u bytes\n",
                (unsigned long long)block_size, h.vidf.payload_gap);
        return false;
    }
    int64_t file_size = regular_file_size(file);
    if (file_size >= 0 && h.vidf_offset + block_size > uint64_t(file_size)) {
        fprintf(stderr, "get_image_data: frame payload at 0x%08llX runs past the end of the file\n",
                (unsigned long long)(h.vidf_offset + header_and_gap));
        return false;
    }
    return true;
}

// LzmaUncompress semantics on liblzma's raw decoder: decode until `out` is
// full (or the stream ends with its marker). False on a corrupt stream or
// input that ends early.
bool lzma_decode_raw(const uint8_t* props, const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
    lzma_filter filter = {LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&filter, nullptr, props, 5) != LZMA_OK) return false;
    lzma_options_lzma* options = static_cast<lzma_options_lzma*>(filter.options);
    // The dictionary never needs to exceed what is decoded; an untrusted
    // property byte must not make us allocate gigabytes.
    uint32_t cap = uint32_t(std::max<size_t>(std::min<size_t>(out_size, size_t(1) << 31), LZMA_DICT_SIZE_MIN));
    if (options->dict_size > cap) options->dict_size = cap;
    lzma_filter filters[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&strm, filters);
    free(filter.options);
    if (ret != LZMA_OK) return false;
    strm.next_in = in;
    strm.avail_in = in_size;
    strm.next_out = out;
    strm.avail_out = out_size;
    bool ok = false;
    while (strm.avail_out > 0) {
        size_t before_in = strm.avail_in, before_out = strm.avail_out;
        ret = lzma_code(&strm, LZMA_RUN);
        if (ret == LZMA_STREAM_END) {
            ok = true;
            break;
        }
        if (ret != LZMA_OK) break;
        if (strm.avail_in == before_in && strm.avail_out == before_out) break;  // input ran out
    }
    if (strm.avail_out == 0) ok = true;
    lzma_end(&strm);
    return ok;
}

// Reads the compressed payload of the frame; false (with the message)
// when it cannot be read.
bool read_payload(const frame_headers& h, FILE* file, uint64_t position, std::vector<uint8_t>* payload) {
    uint64_t length = uint64_t(h.vidf.header.block_size) - h.vidf.payload_gap - sizeof(vidf_block);
    payload->resize(size_t(length));
    if (!seek_to(file, position)) {
        fprintf(stderr, "get_image_data: fread error: %s\n", strerror(errno));
        return false;
    }
    size_t got = length ? fread(payload->data(), 1, size_t(length), file) : 0;
    if (ferror(file)) {
        fprintf(stderr, "get_image_data: fread error: %s\n", strerror(errno));
        clearerr(file);
        return false;
    }
    if (got != length) {
        fprintf(stderr, "get_image_data: frame payload is truncated (%zu of %llu bytes)\n", got,
                (unsigned long long)length);
        return false;
    }
    return true;
}

bool read_lzma(const frame_headers& h, const std::vector<uint8_t>& payload, uint64_t word_count, uint16_t* image,
               size_t size_bytes) {
    if (payload.size() < LZMA_HEADER) {
        fprintf(stderr, "LZMA Failed!\n");
        return false;
    }
    uint32_t stored = 0;
    std::memcpy(&stored, payload.data(), 4);
    // Only what the frame needs is decoded; a smaller stored count leaves
    // the rest of the frame zero instead of being read past.
    size_t decoded = size_t(std::min<uint64_t>(stored, word_count * 2));
    std::vector<uint8_t> packed;
    packed.assign(decoded + UNPACK_SLACK, 0);
    if (!lzma_decode_raw(payload.data() + 4, payload.data() + LZMA_HEADER, payload.size() - LZMA_HEADER,
                         packed.data(), decoded)) {
        fprintf(stderr, "LZMA Failed!\n");
        return false;
    }
    unpack_bits(h.rawi.bits_per_pixel, packed.data(), decoded, image, size_bytes);
    return true;
}

// True only when the stream covered every sample of the frame.
bool read_lossless_jpeg(const frame_headers& h, const std::vector<uint8_t>& payload, uint16_t* image,
                        size_t size_bytes) {
    if (payload.size() < 4) {
        fprintf(stderr, "get_image_data: LJ92: Failed (%d)\n", LJ92_CORRUPT);
        return false;
    }
    uint32_t expected = 0;
    std::memcpy(&expected, payload.data(), 4);
    lossless_jpeg_ptr decoder;
    int w = 0, h_ = 0, precision = 0;
    int code = lossless_jpeg_open(payload.data() + 4, payload.size() - 4, &decoder, &w, &h_, &precision);
    int64_t decoded_bytes = 2 * int64_t(w) * int64_t(h_);
    if (decoded_bytes != int64_t(expected))
        fprintf(stderr, "LJ92: non-critical internal error occurred: frame size mismatch (%d != %d)\n",
                int(decoded_bytes), int(expected));
    if (code != LJ92_OK || !decoder || w <= 0 || h_ <= 0) {
        fprintf(stderr, "get_image_data: LJ92: Failed (%d)\n", code != LJ92_OK ? code : LJ92_CORRUPT);
        return false;
    }
    size_t samples = size_t(w) * size_t(h_);
    std::unique_ptr<uint16_t[]> decoded(new (std::nothrow) uint16_t[samples]);
    if (!decoded) {
        fprintf(stderr, "LJ92 malloc failed!\n");
        return false;
    }
    code = lossless_jpeg_decode(decoder.get(), decoded.get());
    if (code != LJ92_OK) {
        fprintf(stderr, "get_image_data: LJ92: Failed (%d)\n", code);
        return false;
    }
    // The stream holds the Bayer planes as quadrants: stream sample (k, i)
    // goes to row 2k/H + 2k%H, column 2i/W + 2i%W. Both indexes are checked
    // so that a stream of another size stays inside both buffers.
    size_t fw = h.rawi.frame_width, fh = h.rawi.frame_height;
    size_t out_samples = size_bytes / 2;
    if (fw == 0 || fh == 0) return false;
    std::vector<size_t> column(fw);
    for (size_t i = 0; i < fw; i++) column[i] = (2 * i) / fw + (2 * i) % fw;
    for (size_t k = 0; k < fh; k++) {
        size_t src_row = k * fw;
        if (src_row >= samples) break;
        size_t dst_row = ((2 * k) / fh + (2 * k) % fh) * fw;
        size_t n = std::min(fw, samples - src_row);
        for (size_t i = 0; i < n; i++) {
            size_t dst = dst_row + column[i];
            if (dst < out_samples) image[dst] = decoded[src_row + i];
        }
    }
    // Odd dimensions map two stream rows (or columns) onto one output row,
    // leaving another unset; so does a stream of another size.
    return samples == fw * fh && out_samples == samples && fw % 2 == 0 && fh % 2 == 0;
}

// The packed payload of the last frame read on this thread: frames are
// read one after another, and a buffer of fresh pages costs a page fault
// per 4 KiB on every frame.
thread_local std::vector<uint8_t> packed_scratch;

}  // namespace

bool get_image_data(const frame_headers& h, FILE* file, uint16_t* image, size_t size_bytes) {
    if (!image) return false;
    if (!file) {
        fprintf(stderr, "get_image_data: the file of chunk %u is not open\n", h.chunk_number);
        return false;
    }
    int bits = h.rawi.bits_per_pixel;
    uint16_t flags = h.krxi.video_coding;
    bool compressed = (flags & (KRX_CODING_LZMA | KRX_CODING_LJPEG)) != 0;
    if (!compressed || (flags & KRX_CODING_LZMA)) {
        if (bits < 1 || bits > 16) {
            fprintf(stderr, "get_image_data: unsupported bits per pixel: %d\n", bits);
            return false;
        }
    }
    if (!payload_in_bounds(h, file)) return false;
    // Two samples of slack: every sample reads the word after its first.
    uint64_t word_count = ((uint64_t(size_bytes / 2) + 2) * uint64_t(bits > 0 ? bits : 0)) / 16;
    uint64_t position = h.vidf_offset + sizeof(vidf_block) + h.vidf.payload_gap;

    if (!compressed) {
        std::vector<uint8_t>& packed = packed_scratch;
        const size_t wanted = size_t(word_count * 2);
        if (packed.size() < wanted) packed.resize(wanted);
        if (!seek_to(file, position)) {
            fprintf(stderr, "get_image_data: fread error: %s\n", strerror(errno));
            return false;
        }
        // A short read leaves the tail zero (the slack may lie past the end).
        size_t got = fread(packed.data(), 1, wanted, file);
        if (ferror(file)) {
            fprintf(stderr, "get_image_data: fread error: %s\n", strerror(errno));
            clearerr(file);
            return false;
        }
        got &= ~size_t(1);  // whole 16-bit words only
        std::memset(packed.data() + got, 0, wanted - got);
        unpack_bits(bits, packed.data(), wanted, image, size_bytes);
        if (packed.size() > (size_t(64) << 20)) std::vector<uint8_t>().swap(packed);  // don't keep huge frames
        return true;
    }

    std::vector<uint8_t> payload;
    if (!read_payload(h, file, position, &payload)) return false;
    if (flags & KRX_CODING_LZMA) return read_lzma(h, payload, word_count, image, size_bytes);
    return read_lossless_jpeg(h, payload, image, size_bytes);
}
