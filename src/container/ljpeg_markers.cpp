// Opening a lossless JPEG stream: the marker segments up to the scan.
#include <new>

#include "container/ljpeg_decoder_state.h"
#include "container/lossless_jpeg.h"

namespace {

constexpr uint8_t MARKER_SOF3 = 0xC3;
constexpr uint8_t MARKER_DHT = 0xC4;
constexpr uint8_t MARKER_SOI = 0xD8;
constexpr uint8_t MARKER_EOI = 0xD9;
constexpr uint8_t MARKER_SOS = 0xDA;

unsigned read_u16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

// Moves past the next marker to its segment's length field. Returns the
// marker code, or -1 when the stream ends first.
int next_marker(lossless_jpeg_decoder& d) {
    if (d.position >= d.length) return -1;
    while (d.stream[d.position] != 0xFF && d.position < d.length - 1) d.position++;
    d.position += 2;
    if (d.position >= d.length) return -1;
    return d.stream[d.position - 1];
}

// Length of the segment at the read position, or -1 when its length field
// itself lies past the end.
long segment_length(const lossless_jpeg_decoder& d) {
    if (d.position + 1 >= d.length) return -1;
    return long(read_u16(d.stream + d.position));
}

int read_huffman_table(lossless_jpeg_decoder& d) {
    const long length = segment_length(d);
    if (length < 0 || d.position + size_t(length) >= d.length) return LJ92_CORRUPT;
    // Length field, class/identifier byte, 16 counts, then the symbols.
    if (length < 19) return LJ92_CORRUPT;
    const uint8_t* segment = d.stream + d.position;
    const int result = ljpeg_build_huffman(segment + 3, segment + 19, size_t(length) - 19, &d.huffman);
    if (result != LJ92_OK) return result;
    d.position += size_t(length);
    return LJ92_OK;
}

int read_frame_header(lossless_jpeg_decoder& d) {
    if (d.position + 6 >= d.length) return LJ92_CORRUPT;
    const uint8_t* segment = d.stream + d.position;
    d.precision = segment[2];
    d.height = int(read_u16(segment + 3));
    d.width = int(read_u16(segment + 5));
    d.position += read_u16(segment);
    return LJ92_OK;
}

// The scan header must hold Ns component entries and the predictor byte
// after them, all inside the stream.
int read_scan_header(lossless_jpeg_decoder& d) {
    const long length = segment_length(d);
    if (length < 0 || d.position + 2 >= d.length) return LJ92_CORRUPT;
    const size_t components = d.stream[d.position + 2];
    const size_t predictor_offset = 3 + 2 * components;
    if (predictor_offset >= size_t(length) || d.position + size_t(length) > d.length) return LJ92_CORRUPT;
    d.scan_start = d.position;
    d.has_scan = true;
    return LJ92_OK;
}

int parse_markers(lossless_jpeg_decoder& d) {
    if (next_marker(d) != MARKER_SOI) return LJ92_CORRUPT;
    for (;;) {
        const int marker = next_marker(d);
        if (marker < 0) return LJ92_CORRUPT;
        int result = LJ92_OK;
        switch (marker) {
            case MARKER_DHT: result = read_huffman_table(d); break;
            case MARKER_SOF3: result = read_frame_header(d); break;
            case MARKER_SOS: return read_scan_header(d);
            case MARKER_EOI: return LJ92_OK;
            default: {
                const long length = segment_length(d);
                if (length < 0) return LJ92_CORRUPT;
                d.position += size_t(length);
                if (d.position >= d.length) return LJ92_CORRUPT;
            }
        }
        if (result != LJ92_OK) return result;
    }
}

// Every sample costs at least one code bit, and at most one row past the last
// check can come from the zeros after the end, so a frame larger than this
// can't be in the stream. Refusing it here keeps a corrupt header from making
// the caller allocate gigabytes for a stream of a few bytes.
bool frame_fits_stream(const lossless_jpeg_decoder& d) {
    const uint64_t samples = uint64_t(d.width) * uint64_t(d.height);
    return samples <= 8 * uint64_t(d.length) + uint64_t(d.width) + 64;
}

}  // namespace

void lossless_jpeg_decoder_deleter::operator()(lossless_jpeg_decoder* d) const { delete d; }

int lossless_jpeg_open(const uint8_t* stream, size_t length, lossless_jpeg_ptr* decoder, int* width, int* height,
                       int* precision) {
    lossless_jpeg_ptr d(new (std::nothrow) lossless_jpeg_decoder());
    if (!d) return LJ92_NO_MEMORY;
    d->stream = stream;
    d->length = stream ? length : 0;

    const int result = parse_markers(*d);
    if (result != LJ92_OK) return result;
    if (d->width <= 0) return LJ92_CORRUPT;
    // A stream that ends without a scan (EOI first) has nothing to decode.
    if (!d->has_scan || !d->huffman.entries) return LJ92_CORRUPT;
    // No lines (a height only a DNL segment would give) or a precision outside
    // the lossless process can't be decoded into a frame.
    if (d->height <= 0 || d->precision < 1 || d->precision > 16) return LJ92_CORRUPT;
    if (!frame_fits_stream(*d)) return LJ92_CORRUPT;

    d->current_row.reset(new (std::nothrow) uint16_t[size_t(d->width)]());
    d->previous_row.reset(new (std::nothrow) uint16_t[size_t(d->width)]());
    if (!d->current_row || !d->previous_row) return LJ92_NO_MEMORY;

    *width = d->width;
    *height = d->height;
    *precision = d->precision;
    *decoder = std::move(d);
    return LJ92_OK;
}
