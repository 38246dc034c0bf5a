// Decoding the scan of a lossless JPEG stream: Huffman-coded differences added
// to one of the eight predictions of the lossless process.
#include <utility>

#include "container/ljpeg_bit_pump.h"
#include "container/ljpeg_decoder_state.h"
#include "container/lossless_jpeg.h"

namespace {

struct scan {
    lossless_jpeg_decoder& d;
    ljpeg_bit_pump pump;
    uint16_t* out;
    size_t total;  // width * height
    // The two-byte look-ahead of the last codes may fetch the EOI marker and
    // up to two bytes after it; only a fetch beyond that means the samples
    // still missing would come from past the stream.
    size_t limit() const { return d.length + 2; }
    bool data_exhausted(size_t written) const { return pump.position >= limit() && written < total; }
};

// Row 0 predicts from the left neighbour only, the first sample from the
// middle of the range. The left neighbour is the computed value, not its low
// 16 bits; 64 bits keep the running sum exact.
int decode_first_row(scan& s) {
    lossless_jpeg_decoder& d = s.d;
    uint16_t* row = d.current_row.get();
    int64_t left = 0;
    for (int x = 0; x < d.width; x++) {
        int difference;
        if (!ljpeg_read_difference(s.pump, d.huffman, &difference)) return LJ92_CORRUPT;
        const int64_t prediction = x == 0 ? int64_t(1) << (d.precision - 1) : left;
        left = prediction + difference;
        row[x] = s.out[x] = uint16_t(left);
        if (s.data_exhausted(size_t(x) + 1)) return LJ92_CORRUPT;
    }
    std::swap(d.current_row, d.previous_row);
    return LJ92_OK;
}

template <int predictor>
int64_t predict(int64_t ra, int64_t rb, int64_t rc) {
    switch (predictor) {
        case 1: return ra;
        case 2: return rb;
        case 3: return rc;
        case 4: return ra + rb - rc;
        case 5: return ra + ((rb - rc) >> 1);
        case 6: return rb + ((ra - rc) >> 1);
        case 7: return (ra + rb) >> 1;
        default: return 0;
    }
}

// One instance per predictor, so the choice isn't made per sample.
template <int predictor>
int decode_rows_any_predictor(scan& s) {
    lossless_jpeg_decoder& d = s.d;
    const size_t width = size_t(d.width);
    ljpeg_bit_pump pump = s.pump;
    int result = LJ92_OK;
    for (int y = 1; y < d.height && result == LJ92_OK; y++) {
        const uint16_t* above = d.previous_row.get();
        uint16_t* row = d.current_row.get();
        uint16_t* out = s.out + size_t(y) * width;
        int64_t left = 0;
        for (size_t x = 0; x < width; x++) {
            int difference;
            if (!ljpeg_read_difference(pump, d.huffman, &difference)) {
                result = LJ92_CORRUPT;
                break;
            }
            const int64_t prediction = x == 0 ? above[0] : predict<predictor>(left, above[x], above[x - 1]);
            left = prediction + difference;
            row[x] = out[x] = uint16_t(left);
            if (pump.position >= s.limit() && size_t(y) * width + x + 1 < s.total) {
                result = LJ92_CORRUPT;
                break;
            }
        }
        std::swap(d.current_row, d.previous_row);
    }
    s.pump = pump;
    return result;
}

int decode_rows(scan& s, int predictor) {
    switch (predictor) {
        case 0: return decode_rows_any_predictor<0>(s);
        case 1: return decode_rows_any_predictor<1>(s);
        case 2: return decode_rows_any_predictor<2>(s);
        case 3: return decode_rows_any_predictor<3>(s);
        case 4: return decode_rows_any_predictor<4>(s);
        case 5: return decode_rows_any_predictor<5>(s);
        default: return decode_rows_any_predictor<7>(s);
    }
}

// Predictor 6, the recorder's usual choice, without per-sample predictor
// selection, and with the end-of-data test only after the first sample of a
// row and after each row. Its left neighbour stays within about +-2^18 here
// (each step halves it), so int is exact.
int decode_rows_predictor6(scan& s) {
    lossless_jpeg_decoder& d = s.d;
    const int width = d.width;
    const ljpeg_huffman_table& huffman = d.huffman;
    // A local copy keeps the reader's state in registers across the stores.
    ljpeg_bit_pump pump = s.pump;
    int result = LJ92_OK;
    for (int y = 1; y < d.height && result == LJ92_OK; y++) {
        const uint16_t* above = d.previous_row.get();
        uint16_t* row = d.current_row.get();
        uint16_t* out = s.out + size_t(y) * size_t(width);
        const size_t row_start = size_t(y) * size_t(width);
        int difference;
        if (!ljpeg_read_difference(pump, huffman, &difference)) {
            result = LJ92_CORRUPT;
            break;
        }
        int left = above[0] + difference;
        row[0] = out[0] = uint16_t(left);
        if (pump.position >= s.limit() && row_start + 1 < s.total) {
            result = LJ92_CORRUPT;
            break;
        }
        for (int x = 1; x < width; x++) {
            if (!ljpeg_read_difference(pump, huffman, &difference)) {
                result = LJ92_CORRUPT;
                break;
            }
            left = above[x] + ((left - above[x - 1]) >> 1) + difference;
            row[x] = out[x] = uint16_t(left);
        }
        if (result != LJ92_OK) break;
        std::swap(d.current_row, d.previous_row);
        if (pump.position >= s.limit() && row_start + size_t(width) < s.total) result = LJ92_CORRUPT;
    }
    s.pump = pump;
    return result;
}

}  // namespace

int lossless_jpeg_decode(lossless_jpeg_decoder* decoder, uint16_t* out) {
    if (!decoder) return LJ92_NO_DECODER;
    lossless_jpeg_decoder& d = *decoder;
    if (!d.has_scan || !d.huffman.entries || !d.current_row || !d.previous_row) return LJ92_CORRUPT;

    // The parser checked that the scan header, with its Ns entries and the
    // predictor byte after them, lies inside the stream, and the predictor.
    const uint8_t* header = d.stream + d.scan_start;
    const int predictor = d.predictor;

    scan s{d, {}, out, size_t(d.width) * size_t(d.height)};
    s.pump.stream = d.stream;
    s.pump.length = d.length;
    s.pump.position = d.scan_start + ((size_t(header[0]) << 8) | header[1]);

    int result = decode_first_row(s);
    if (result == LJ92_OK)
        result = predictor == 6 ? decode_rows_predictor6(s) : decode_rows(s, predictor);
    return result;
}
