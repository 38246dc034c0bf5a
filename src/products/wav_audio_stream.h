// Pieces shared by the two ways of serving the WAV file.
#pragma once

#include <cstdint>
#include <string>

#include "container/krx_blocks.h"
#include "products/wav_header.h"

// Payload bytes of an AUDF block: block_size - 24 - payload_gap, or 0 when
// the block is not AUDF or its gap runs past its end.
uint32_t audf_payload_length(const audf_block& audf);

// wav_file_size computed from the index, leaving the header records it
// collected in *records (pass cleared records).
uint32_t wav_size_uncached_with(const std::string& recording_path, wav_header_records* records);
