// The describing blocks of one frame, and the raw data of its payload.
//
// Raw frame buffer convention: frame_width x frame_height unsigned 16-bit
// samples, row-major, top row first, in the units of the RAWI levels; Bayer
// cells with red at (0,0), green at (0,1) and (1,0), blue at (1,1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/krx_blocks.h"
#include "container/krx_file.h"
#include "container/lossless_jpeg.h"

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

// How much of a frame a decode produced.
enum class frame_decode {
    failed,    // nothing usable: a message was printed, the buffer is as it was
    complete,  // every sample of the buffer was written
};

// A frame's payload, checked against the size of the frame it must fill.
// A packed payload is read by its decode, a slice at a time into a
// per-thread buffer, so it is decoded on the thread that checked it.
struct frame_payload {
    const krx_file* file = nullptr;  // packed: where the payload lies
    uint64_t position = 0;
    size_t length = 0;               // packed: the bytes to read, with two words of slack
    std::vector<uint8_t> compressed;  // LZMA and lossless-JPEG payloads
    lossless_jpeg_ptr decoder;        // lossless JPEG, opened on the payload
    int stream_width = 0, stream_height = 0;
};

// Reads the payload of the frame from `file` (the chunk file at
// headers.chunk_number) and checks that a frame of size_bytes / 2 samples
// can come from it: packed bits must be all there, the LZMA payload must
// declare at least the bytes the frame needs, a lossless-JPEG stream must
// hold as many samples as the frame. Only the payload is allocated, never
// more than the file holds; a packed one is only located here and read by
// its decode. False with a message otherwise.
bool read_frame_payload(const frame_headers& headers, const krx_file* file, size_t size_bytes,
                        frame_payload* payload);
// The same checks without keeping the payload (lossless-JPEG payloads are
// still read to see their stream's header).
bool frame_fits_payload(const frame_headers& headers, const krx_file* file, size_t size_bytes);
// Decodes a payload that read_frame_payload accepted into `image`.
frame_decode decode_frame_payload(const frame_headers& headers, frame_payload& payload, uint16_t* image,
                                  size_t size_bytes);

// Both steps. On failure prints a message and leaves the buffer as it was,
// but for a packed frame whose file fails part way through its read: the
// slices read before stay written.
frame_decode get_image_data(const frame_headers& headers, const krx_file* file, uint16_t* image,
                            size_t size_bytes);

// Expands size_bytes / 2 samples of bits_per_pixel bits from the packed
// 16-bit little-endian word stream. `packed_bytes` is the readable length of
// `packed`; words past it read as zero.
void unpack_bits(int bits_per_pixel, const uint8_t* packed, size_t packed_bytes, uint16_t* image,
                 size_t size_bytes);
