// Reading a frame's pixels: packed bits, LZMA-compressed packed bits, or a
// lossless-JPEG stream holding the four Bayer planes as quadrants.
#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "container/block_reader.h"
#include "container/frame_headers.h"
#include "container/lossless_jpeg.h"

namespace {

constexpr size_t LZMA_HEADER = 9;  // u32 byte count, 5 property bytes
constexpr size_t UNPACK_SLACK = 8;

// No sensor makes frames larger than this: a header that says more is
// refused before anything is sized from it, so that a few bytes of a
// crafted file cannot make a render take gigabytes.
constexpr uint32_t MAX_FRAME_SIDE = 16384;
constexpr uint64_t MAX_FRAME_SAMPLES = uint64_t(48) << 20;  // 96 MiB of 16-bit samples

// LZMA never grows incompressible data by more than a small fraction; a
// payload longer than this holds nothing the frame could use.
uint64_t lzma_payload_bound(uint64_t decoded_bytes) { return LZMA_HEADER + decoded_bytes + decoded_bytes / 8 + 4096; }

// LzmaUncompress semantics on liblzma's raw decoder: decode until `out` is
// full (or the stream ends with its marker). The bytes produced, or -1 on a
// corrupt stream or input that ends early.
int64_t lzma_decode_raw(const uint8_t* props, const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
    lzma_filter filter = {LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&filter, nullptr, props, 5) != LZMA_OK) return -1;
    lzma_options_lzma* options = static_cast<lzma_options_lzma*>(filter.options);
    // The dictionary never needs to exceed what is decoded; an untrusted
    // property byte must not make us allocate gigabytes.
    uint32_t cap = uint32_t(std::max<size_t>(std::min<size_t>(out_size, size_t(1) << 31), LZMA_DICT_SIZE_MIN));
    if (options->dict_size > cap) options->dict_size = cap;
    lzma_filter filters[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&strm, filters);
    free(filter.options);
    if (ret != LZMA_OK) return -1;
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
    return ok ? int64_t(out_size - strm.avail_out) : -1;
}

// Bytes of packed samples a frame of `samples` samples needs.
uint64_t packed_bytes_needed(uint64_t samples, int bits) { return (samples * uint64_t(bits) + 7) / 8; }

// The frame's block must hold its payload gap, and the file the block; a
// bad VIDF header is reported here instead of being read past.
bool payload_in_bounds(const frame_headers& h, const krx_file& file, uint64_t* payload_length) {
    uint64_t block_size = h.vidf.header.block_size;
    uint64_t header_and_gap = uint64_t(sizeof(vidf_block)) + h.vidf.payload_gap;
    if (block_size < header_and_gap) {
        fprintf(stderr, "get_image_data: frame block of %llu bytes is too small for its payload gap of %u bytes\n",
                (unsigned long long)block_size, h.vidf.payload_gap);
        return false;
    }
    if (!file.holds(h.vidf_offset, block_size)) {
        fprintf(stderr, "get_image_data: frame payload at 0x%08llX runs past the end of the file\n",
                (unsigned long long)(h.vidf_offset + header_and_gap));
        return false;
    }
    *payload_length = block_size - header_and_gap;
    return true;
}

void report_short_payload(const frame_headers& h, uint64_t needed, uint64_t held) {
    fprintf(stderr, "get_image_data: a %ux%u frame of %d bits needs %llu bytes, its payload holds %llu\n",
            unsigned(h.rawi.frame_width), unsigned(h.rawi.frame_height), int(h.rawi.bits_per_pixel),
            (unsigned long long)needed, (unsigned long long)held);
}

bool read_compressed(const krx_file& file, uint64_t position, uint64_t length, std::vector<uint8_t>* out) {
    out->resize(size_t(length));
    if (length && !file.read_at(position, out->data(), size_t(length))) {
        fprintf(stderr, "get_image_data: fread error: %s\n", strerror(errno ? errno : EIO));
        return false;
    }
    return true;
}

// The stored byte count of an LZMA payload must cover the frame.
bool lzma_count_fits(const frame_headers& h, uint32_t stored, size_t samples) {
    const uint64_t needed = packed_bytes_needed(samples, h.rawi.bits_per_pixel);
    if (stored >= needed) return true;
    fprintf(stderr, "get_image_data: LZMA payload declares %u bytes, a %ux%u frame of %d bits needs %llu\n", stored,
            unsigned(h.rawi.frame_width), unsigned(h.rawi.frame_height), int(h.rawi.bits_per_pixel),
            (unsigned long long)needed);
    return false;
}

// Opens the lossless-JPEG stream of the payload; its own header must give
// as many samples as the frame has.
bool open_lossless_jpeg(const frame_headers& h, frame_payload* p, size_t samples) {
    if (p->compressed.size() < 4) {
        fprintf(stderr, "get_image_data: LJ92: Failed (%d)\n", LJ92_CORRUPT);
        return false;
    }
    uint32_t expected = 0;
    std::memcpy(&expected, p->compressed.data(), 4);
    int w = 0, h_ = 0, precision = 0;
    int code = lossless_jpeg_open(p->compressed.data() + 4, p->compressed.size() - 4, &p->decoder, &w, &h_, &precision);
    int64_t decoded_bytes = 2 * int64_t(w) * int64_t(h_);
    if (decoded_bytes != int64_t(expected))
        fprintf(stderr, "LJ92: non-critical internal error occurred: frame size mismatch (%d != %d)\n",
                int(decoded_bytes), int(expected));
    if (code != LJ92_OK || !p->decoder || w <= 0 || h_ <= 0) {
        fprintf(stderr, "get_image_data: LJ92: Failed (%d)\n", code != LJ92_OK ? code : LJ92_CORRUPT);
        p->decoder.reset();
        return false;
    }
    if (uint64_t(w) * uint64_t(h_) != samples) {
        fprintf(stderr, "get_image_data: LJ92: a stream of %dx%d samples cannot fill a %ux%u frame\n", w, h_,
                unsigned(h.rawi.frame_width), unsigned(h.rawi.frame_height));
        p->decoder.reset();
        return false;
    }
    p->stream_width = w;
    p->stream_height = h_;
    return true;
}

frame_decode decode_lzma(const frame_headers& h, const frame_payload& p, uint64_t word_count, uint16_t* image,
                         size_t size_bytes) {
    uint32_t stored = 0;
    std::memcpy(&stored, p.compressed.data(), 4);
    // Only what the frame needs is decoded (the stored count covers it).
    size_t decoded = size_t(std::min<uint64_t>(stored, word_count * 2));
    std::vector<uint8_t> packed;
    packed.assign(decoded + UNPACK_SLACK, 0);
    const int64_t produced = lzma_decode_raw(p.compressed.data() + 4, p.compressed.data() + LZMA_HEADER,
                                             p.compressed.size() - LZMA_HEADER, packed.data(), decoded);
    if (produced < 0) {
        fprintf(stderr, "LZMA Failed!\n");
        return frame_decode::failed;
    }
    // A stream that ends before the frame is whole is no frame: its tail
    // would pass for black.
    const uint64_t needed = packed_bytes_needed(size_bytes / 2, h.rawi.bits_per_pixel);
    if (uint64_t(produced) < needed) {
        fprintf(stderr, "get_image_data: LZMA payload decodes to %lld bytes, the frame needs %llu\n",
                (long long)produced, (unsigned long long)needed);
        return frame_decode::failed;
    }
    unpack_bits(h.rawi.bits_per_pixel, packed.data(), decoded, image, size_bytes);
    return frame_decode::complete;
}

// Where stream row (or column) k of n goes in the frame: the first
// ceil(n/2) onto the even places, the others onto the odd ones.
size_t quadrant_position(size_t k, size_t n) {
    const size_t even = (n + 1) / 2;
    return k < even ? 2 * k : 2 * (k - even) + 1;
}

frame_decode decode_lossless_jpeg(const frame_headers& h, frame_payload& p, uint16_t* image, size_t size_bytes) {
    size_t samples = size_t(p.stream_width) * size_t(p.stream_height);
    std::unique_ptr<uint16_t[]> decoded(new (std::nothrow) uint16_t[samples]);
    if (!decoded) {
        fprintf(stderr, "LJ92 malloc failed!\n");
        return frame_decode::failed;
    }
    int code = lossless_jpeg_decode(p.decoder.get(), decoded.get());
    if (code != LJ92_OK) {
        fprintf(stderr, "get_image_data: LJ92: Failed (%d)\n", code);
        return frame_decode::failed;
    }
    // The stream holds the Bayer planes as quadrants: its first ceil(H/2)
    // rows are the even rows of the frame and the rest the odd ones, and
    // likewise for columns. For even sizes this is row 2k/H + 2k%H, column
    // 2i/W + 2i%W; for odd ones it keeps every sample, where that rule would
    // put two on one place and leave another unset.
    size_t fw = h.rawi.frame_width, fh = h.rawi.frame_height;
    if (fw == 0 || fh == 0 || samples != fw * fh || size_bytes / 2 < samples) {
        fprintf(stderr, "get_image_data: LJ92: a stream of %zu samples cannot fill a %zux%zu frame\n", samples, fw, fh);
        return frame_decode::failed;
    }
    std::vector<size_t> column(fw);
    for (size_t i = 0; i < fw; i++) column[i] = quadrant_position(i, fw);
    for (size_t k = 0; k < fh; k++) {
        const uint16_t* src = decoded.get() + k * fw;
        uint16_t* dst = image + quadrant_position(k, fh) * fw;
        for (size_t i = 0; i < fw; i++) dst[column[i]] = src[i];
    }
    return frame_decode::complete;
}

// The slice of packed payload being unpacked on this thread: a buffer of
// fresh pages costs a page fault per 4 KiB on every frame. Never filled
// before the read overwrites it.
struct payload_scratch {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    uint8_t* get(size_t wanted) {
        if (size < wanted) {
            bytes.reset(new (std::nothrow) uint8_t[wanted]);
            size = bytes ? wanted : 0;
        }
        return bytes.get();
    }
};
thread_local payload_scratch packed_scratch;

// Reads (keep true) or only checks the payload.
bool load_payload(const frame_headers& h, const krx_file* file, size_t size_bytes, frame_payload* p, bool keep) {
    if (!file || !file->is_open()) {
        fprintf(stderr, "get_image_data: the file of chunk %u is not open\n", h.chunk_number);
        return false;
    }
    const uint32_t width = h.rawi.frame_width, height = h.rawi.frame_height;
    if (width > MAX_FRAME_SIDE || height > MAX_FRAME_SIDE || uint64_t(width) * height > MAX_FRAME_SAMPLES ||
        size_bytes / 2 > MAX_FRAME_SAMPLES) {
        fprintf(stderr, "get_image_data: a frame of %ux%u is larger than any sensor makes\n", width, height);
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
    uint64_t length = 0;
    if (!payload_in_bounds(h, *file, &length)) return false;
    const size_t samples = size_bytes / 2;
    const uint64_t position = h.vidf_offset + sizeof(vidf_block) + h.vidf.payload_gap;

    if (!compressed) {
        const uint64_t needed = packed_bytes_needed(samples, bits);
        if (length < needed) {
            report_short_payload(h, needed, length);
            return false;
        }
        if (!keep) return true;
        // Two samples of slack: every sample reads the word after its first.
        const uint64_t word_count = ((uint64_t(samples) + 2) * uint64_t(bits)) / 16;
        p->file = file;
        p->position = position;
        p->length = size_t(word_count * 2);
        return true;
    }

    if (flags & KRX_CODING_LZMA) {
        if (length < LZMA_HEADER) {
            fprintf(stderr, "LZMA Failed!\n");
            return false;
        }
        if (!keep) {
            uint32_t stored = 0;
            if (!file->read_at(position, &stored, 4)) {
                fprintf(stderr, "get_image_data: fread error: %s\n", strerror(errno ? errno : EIO));
                return false;
            }
            return lzma_count_fits(h, stored, samples);
        }
        const uint64_t bound = lzma_payload_bound(packed_bytes_needed(samples, bits));
        if (!read_compressed(*file, position, std::min(length, bound), &p->compressed)) return false;
        uint32_t stored = 0;
        std::memcpy(&stored, p->compressed.data(), 4);
        return lzma_count_fits(h, stored, samples);
    }
    if (!read_compressed(*file, position, length, &p->compressed)) return false;
    return open_lossless_jpeg(h, p, samples);
}

}  // namespace

bool read_frame_payload(const frame_headers& h, const krx_file* file, size_t size_bytes, frame_payload* payload) {
    return load_payload(h, file, size_bytes, payload, true);
}

bool frame_fits_payload(const frame_headers& h, const krx_file* file, size_t size_bytes) {
    frame_payload scratch;
    return load_payload(h, file, size_bytes, &scratch, false);
}

namespace {

// Samples per slice of a packed payload: a multiple of 16, so every slice
// starts on a word at any depth, and small enough that the slice and the
// samples made from it stay in the core's own cache.
constexpr size_t SLICE_SAMPLES = size_t(1) << 17;

// Reads and expands a packed payload slice by slice. A short read leaves
// the rest of the stream zero (the slack may lie past the end).
frame_decode unpack_payload(int bits, const frame_payload& p, uint16_t* image, size_t size_bytes) {
    const size_t samples = size_bytes / 2;
    // The last slice's slack: two words.
    uint8_t* slice = packed_scratch.get(std::min(p.length, SLICE_SAMPLES * 2 + 4));
    if (!slice) {
        fprintf(stderr, "get_image_data: malloc error: %s\n", strerror(ENOMEM));
        return frame_decode::failed;
    }
    bool ended = false;
    for (size_t first = 0; first < samples; first += SLICE_SAMPLES) {
        const size_t count = std::min(SLICE_SAMPLES, samples - first);
        const size_t offset = first / 16 * size_t(bits) * 2;
        // The last slice takes the slack with it.
        const size_t length = first + count < samples ? count / 16 * size_t(bits) * 2 : p.length - offset;
        size_t whole = 0;
        if (!ended) {
            int64_t got = p.file->read_up_to(p.position + offset, slice, length);
            if (got < 0) {
                fprintf(stderr, "get_image_data: fread error: %s\n", strerror(errno));
                return frame_decode::failed;
            }
            whole = size_t(got) & ~size_t(1);  // whole 16-bit words only
            ended = whole < length;
        }
        std::memset(slice + whole, 0, length - whole);
        unpack_bits(bits, slice, length, image + first, count * 2);
    }
    return frame_decode::complete;
}

}  // namespace

frame_decode decode_frame_payload(const frame_headers& h, frame_payload& p, uint16_t* image, size_t size_bytes) {
    if (!image) return frame_decode::failed;
    uint16_t flags = h.krxi.video_coding;
    if (flags & KRX_CODING_LZMA) {
        int bits = h.rawi.bits_per_pixel;
        uint64_t word_count = ((uint64_t(size_bytes / 2) + 2) * uint64_t(bits)) / 16;
        return decode_lzma(h, p, word_count, image, size_bytes);
    }
    if (flags & KRX_CODING_LJPEG) return decode_lossless_jpeg(h, p, image, size_bytes);
    if (!p.file) return frame_decode::failed;
    return unpack_payload(h.rawi.bits_per_pixel, p, image, size_bytes);
}

frame_decode get_image_data(const frame_headers& h, const krx_file* file, uint16_t* image, size_t size_bytes) {
    if (!image) return frame_decode::failed;
    frame_payload payload;
    if (!read_frame_payload(h, file, size_bytes, &payload)) return frame_decode::failed;
    return decode_frame_payload(h, payload, image, size_bytes);
}
