// State of one lossless JPEG decoder, shared by the marker parser (which fills
// it) and the scan decoder (which runs it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "container/ljpeg_huffman.h"
#include "container/lossless_jpeg.h"

struct lossless_jpeg_decoder {
    const uint8_t* stream = nullptr;  // the caller's bytes, not copied
    size_t length = 0;
    // At the SOS length field; set only when the parser found a scan whose
    // header fits the stream, so decoding never starts anywhere else.
    size_t scan_start = 0;
    bool has_scan = false;
    int width = 0;
    int height = 0;
    int precision = 0;
    int predictor = 0;  // 0..7, checked by the parser
    ljpeg_huffman_table huffman;
    std::unique_ptr<uint16_t[]> current_row;   // width samples
    std::unique_ptr<uint16_t[]> previous_row;  // width samples
};
