// Lossless JPEG (SOF3) encoder for the recording writer: one Huffman table,
// one component, predictors 1 to 7.
#pragma once

#include <cstdint>
#include <vector>

// Encodes width x height samples (row-major) of `precision` bits into a
// complete stream (SOI ... EOI). Only the low `precision` bits of each sample
// are stored. The Huffman table is the optimal one (lengths <= 16) for the
// frame's differences. Returns an empty vector for a size below 1x1 or above
// 65535x65535, a precision outside 1..16 or a predictor outside 1..7.
std::vector<uint8_t> ljpeg_encode(const uint16_t* samples, int width, int height, int precision, int predictor);
