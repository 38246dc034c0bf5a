// The header of the virtual WAV file: RIFF/WAVE with a broadcast "bext"
// chunk, an "iXML" chunk, "fmt " and the "data" chunk header, 1,690 bytes.
// Sound that does not fit the 32-bit sizes of RIFF makes an RF64 file: the
// same chunks after a "ds64" chunk holding the 64-bit sizes, 1,726 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/krx_blocks.h"

constexpr uint32_t WAV_HEADER_SIZE = 1690;
constexpr uint32_t WAV_RF64_HEADER_SIZE = WAV_HEADER_SIZE + 36;
constexpr uint32_t WAV_IXML_SIZE = 1024;
constexpr uint32_t WAV_BLOCK_ALIGN = 4;

struct wav_header_records {
    krxi_block krxi;
    wavi_block wavi;
    rtci_block rtci;
    idnt_block idnt;
};

// File size for `video_frames` frames: the header plus the audio bytes the
// video duration holds. 0 without a frame rate.
uint64_t wav_size_for_frames(uint32_t video_frames, const krxi_block& krxi, const wavi_block& wavi);

// The header's length in a file of `file_size` bytes: WAV_RF64_HEADER_SIZE
// once the file is too large for RIFF, else WAV_HEADER_SIZE.
uint32_t wav_header_size(uint64_t file_size);

// Writes the header of a file of `file_size` bytes into
// out[0..wav_header_size(file_size) - 1].
void build_wav_header(const wav_header_records& records, uint64_t file_size, uint8_t* out);

// The number 0..32767 that ends the originator reference. It is derived from
// the recording (its identifier, camera and start time) instead of being drawn
// afresh for every read: a file whose header changed between two reads would
// hand torn headers to tools that read it in pieces.
int wav_source_number(const wav_header_records& records);
