// Lossless JPEG (SOF3) encoder for the recording writer: one Huffman table,
// one component, predictors 1 to 7.
#pragma once

#include <cstdint>
#include <vector>

// Encodes width x height samples (row-major) of `precision` bits into a
// complete stream (SOI ... EOI).
std::vector<uint8_t> ljpeg_encode(const uint16_t* samples, int width, int height, int precision, int predictor);
