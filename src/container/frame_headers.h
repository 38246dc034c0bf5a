// The describing blocks of one frame, and the raw data of its payload.
//
// Raw frame buffer convention: frame_width x frame_height unsigned 16-bit
// samples, row-major, top row first, in the units of the RAWI levels; Bayer
// cells with red at (0,0), green at (0,1) and (1,0), blue at (1,1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "container/krx_blocks.h"

struct frame_headers {
    uint32_t chunk_number;  // position of the frame's file in the chunk list
    uint64_t vidf_offset;   // offset of its VIDF block in that file
    vidf_block vidf;
    krxi_block krxi;
    rtci_block rtci;
    idnt_block idnt;
    rawi_block rawi;
    expo_block expo;
    lens_block lens;
    wbal_block wbal;
};

// 1 when frame N's VIDF block and a RAWI block before it were found, else 0.
// Each slot holds the last block of its type at or before the frame.
int krx_get_frame_headers(const std::string& recording_path, uint32_t frame_number, frame_headers* out);

// Fills `image` (size_bytes bytes) with the frame's samples from `file`, the
// chunk file at out->chunk_number. On failure prints a message and leaves
// the buffer as it was. True when every sample of the buffer was written
// (false on failure, and for a lossless-JPEG stream that left some unset).
bool get_image_data(const frame_headers& headers, FILE* file, uint16_t* image, size_t size_bytes);

// Expands size_bytes / 2 samples of bits_per_pixel bits from the packed
// 16-bit little-endian word stream. `packed_bytes` is the readable length of
// `packed`; words past it read as zero.
void unpack_bits(int bits_per_pixel, const uint8_t* packed, size_t packed_bytes, uint16_t* image,
                 size_t size_bytes);
