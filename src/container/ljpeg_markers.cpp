// Opening a lossless JPEG stream: the marker segments up to the scan.
#include <new>

#include "container/byte_cursor.h"
#include "container/ljpeg_decoder_state.h"
#include "container/lossless_jpeg.h"

namespace {

constexpr uint8_t MARKER_SOF3 = 0xC3;
constexpr uint8_t MARKER_DHT = 0xC4;
constexpr uint8_t MARKER_SOI = 0xD8;
constexpr uint8_t MARKER_EOI = 0xD9;
constexpr uint8_t MARKER_SOS = 0xDA;

// Moves past the next marker. Returns its code, or -1 when the stream ends
// first.
int next_marker(byte_cursor& c) {
    uint8_t byte = 0;
    while (c.u8(&byte))
        if (byte == 0xFF) break;
    if (byte != 0xFF || !c.u8(&byte)) return -1;
    return byte;
}

int read_huffman_table(lossless_jpeg_decoder& d, byte_cursor segment) {
    // Class/identifier byte, 16 counts, then the symbols.
    uint8_t class_and_id = 0;
    if (!segment.u8(&class_and_id) || !segment.has(16)) return LJ92_CORRUPT;
    const uint8_t* counts = segment.here();
    segment.skip(16);
    return ljpeg_build_huffman(counts, segment.here(), segment.remaining(), &d.huffman);
}

// Precision, lines, samples per line and the component count, whose
// entries must all lie inside the segment.
int read_frame_header(lossless_jpeg_decoder& d, byte_cursor segment) {
    uint8_t precision = 0, components = 0;
    uint16_t height = 0, width = 0;
    if (!segment.u8(&precision) || !segment.u16be(&height) || !segment.u16be(&width) || !segment.u8(&components) ||
        !segment.has(3 * size_t(components)))
        return LJ92_CORRUPT;
    d.precision = precision;
    d.height = height;
    d.width = width;
    return LJ92_OK;
}

// The scan header must hold Ns component entries and the predictor byte
// after them; the predictor must be one of the lossless process's eight.
int read_scan_header(lossless_jpeg_decoder& d, byte_cursor segment, size_t segment_start) {
    uint8_t components = 0, predictor = 0;
    if (!segment.u8(&components) || !segment.skip(2 * size_t(components)) || !segment.u8(&predictor))
        return LJ92_CORRUPT;
    if (predictor > 7) return LJ92_CORRUPT;
    d.predictor = predictor;
    d.scan_start = segment_start;
    d.has_scan = true;
    return LJ92_OK;
}

int parse_markers(lossless_jpeg_decoder& d) {
    byte_cursor c(d.stream, d.length);
    if (next_marker(c) != MARKER_SOI) return LJ92_CORRUPT;
    for (;;) {
        const int marker = next_marker(c);
        if (marker < 0) return LJ92_CORRUPT;
        if (marker == MARKER_EOI) return LJ92_OK;
        // Every other segment starts with its length, which counts itself,
        // and lies inside the stream as a whole.
        const size_t start = c.position();
        uint16_t length = 0;
        byte_cursor segment;
        if (!c.u16be(&length) || length < 2 || !c.seek(start) || !c.sub(length, &segment)) return LJ92_CORRUPT;
        segment.skip(2);
        int result = LJ92_OK;
        switch (marker) {
            case MARKER_DHT: result = read_huffman_table(d, segment); break;
            case MARKER_SOF3: result = read_frame_header(d, segment); break;
            case MARKER_SOS: return read_scan_header(d, segment, start);
            default: break;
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
