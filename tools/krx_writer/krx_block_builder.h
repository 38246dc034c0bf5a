// Bytes of single KRX blocks, for the writer and for tests that need
// hand-made (also deliberately corrupt) recordings and index files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/krx_blocks.h"

using krx_bytes = std::vector<uint8_t>;

// A block of `type` whose record is `record` (size bytes, header included);
// the common header's type, block_size (= size) and timestamp are filled in.
krx_bytes build_record_block(uint32_t type, uint64_t timestamp, const void* record, size_t size);

krx_bytes build_krxi(uint64_t recording_id, uint16_t file_index, uint16_t video_coding, uint16_t audio_coding,
                     uint32_t fps_numerator, uint32_t fps_denominator, uint32_t video_frames = 0,
                     uint32_t audio_frames = 0);

// VIDF header, payload_gap filler bytes, then the payload.
krx_bytes build_vidf(uint64_t timestamp, uint32_t frame_number, const krx_bytes& payload, uint32_t payload_gap = 0,
                     uint16_t window_x = 0, uint16_t window_y = 0);
krx_bytes build_audf(uint64_t timestamp, const krx_bytes& payload, uint32_t payload_gap = 0);

// DEBG header with text_length = text.size(), then the text as given.
krx_bytes build_debg(uint64_t timestamp, const std::string& text);
// A filler block of `size` bytes (at least 16).
krx_bytes build_null(uint32_t size);
// A block of any type: header plus `size - 16` zero bytes.
krx_bytes build_plain_block(uint32_t type, uint64_t timestamp, uint32_t size);

// An XREF block with the given entries (entry_count = entries.size()).
krx_bytes build_xref(const std::vector<xref_entry>& entries);

// Writes the concatenation of the blocks to `path`; false on failure.
bool write_blocks(const std::string& path, const std::vector<krx_bytes>& blocks);

// Payloads. LZMA: u32 byte count, 5 property bytes, raw LZMA1 stream.
// Empty on encoder failure.
krx_bytes lzma_payload(const krx_bytes& packed);
// Lossless JPEG: u32 2*w*h, then the stream of the four Bayer planes laid
// out as four quadrants.
krx_bytes ljpeg_payload(const std::vector<uint16_t>& samples, int width, int height, int bits_per_pixel,
                        int predictor);
