// Checked block reads: every read of a block goes through these so that a
// short or failing read is reported as a result, never as a partial record.
// After a false result errno is 0 when the block lies past the end of the
// file, and the system's error otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/krx_blocks.h"
#include "container/krx_file.h"

// Reads the 16-byte common header at `offset`. False when it cannot be read.
bool read_block_header(const krx_file& file, uint64_t offset, krx_block_header* header);

// The first bytes of a block, read at once: its header and enough for the
// largest record (180 bytes), or what the file holds of them.
struct block_start {
    krx_block_header header{};
    uint8_t bytes[256];
    size_t length = 0;
};
// One read at `offset`. False when not even the header can be read.
bool read_block_start(const krx_file& file, uint64_t offset, block_start* out);
// The capped copy from a block's start: its first min(block_size,
// record_size) bytes into `record`, header included. Bytes of the record
// beyond the block are left unchanged. False when the file holds fewer.
bool copy_capped_block(const krx_file& file, uint64_t offset, const block_start& start, void* record,
                       size_t record_size);

// The capped copy in one read: read_block_start, then copy_capped_block.
bool read_capped_block(const krx_file& file, uint64_t offset, void* record, size_t record_size);

// Payload bytes of an AUDF block: block_size - 24 - payload_gap, or 0 when
// the block is not AUDF or its gap runs past its end.
inline uint32_t audf_payload_length(const audf_block& audf) {
    if (audf.header.block_type != KRX_TYPE_AUDF) return 0;
    uint64_t used = uint64_t(sizeof(audf_block)) + audf.payload_gap;
    // A gap running past the block leaves no payload rather than a huge one.
    if (audf.header.block_size < used) return 0;
    return uint32_t(audf.header.block_size - used);
}
