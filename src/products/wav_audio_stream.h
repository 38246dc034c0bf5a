// Pieces shared by the two ways of serving the WAV file.
#pragma once

#include <cstdint>
#include <string>

#include "container/block_reader.h"
#include "container/chunk_list.h"
#include "container/frame_index.h"
#include "container/krx_blocks.h"
#include "products/wav_header.h"

// wav_file_size computed from the index, leaving the header records it
// collected in *records (pass cleared records).
uint64_t wav_size_uncached_with(const std::string& recording_path, wav_header_records* records);

// The header record walk of wav_read_headers over an open chunk list and a
// loaded index, for readers that need both anyway. True when a WAVI block
// was found.
bool collect_header_records(const chunk_list& chunks, const frame_index& index, wav_header_records* records);

// Clamps a read to a file of `total` bytes, sets *request to the byte count
// it delivers and copies the part of it that lies in the header; returns the
// count copied. A request that reaches the audio starts at `offset`; the
// audio begins at wav_header_size(total).
uint32_t wav_copy_header_part(const wav_header_records& records, uint64_t total, uint64_t offset, uint32_t size,
                              uint8_t* buffer, uint32_t* request);
