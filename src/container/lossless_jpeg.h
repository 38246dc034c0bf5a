// Decoder for the lossless JPEG streams (SOF3, one Huffman table, predictors
// 0-7) of lossless-JPEG recordings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr int LJ92_OK = 0;
constexpr int LJ92_CORRUPT = -1;
constexpr int LJ92_NO_MEMORY = -2;
constexpr int LJ92_NO_DECODER = -3;

struct lossless_jpeg_decoder;
struct lossless_jpeg_decoder_deleter {
    void operator()(lossless_jpeg_decoder* d) const;
};
using lossless_jpeg_ptr = std::unique_ptr<lossless_jpeg_decoder, lossless_jpeg_decoder_deleter>;

// Parses the markers of `stream` (the caller keeps it alive while decoding).
int lossless_jpeg_open(const uint8_t* stream, size_t length, lossless_jpeg_ptr* decoder, int* width, int* height,
                       int* precision);
// Writes width * height samples in stream order into `out`.
int lossless_jpeg_decode(lossless_jpeg_decoder* decoder, uint16_t* out);
