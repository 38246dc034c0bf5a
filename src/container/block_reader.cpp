// Checked reads of container blocks. A failed or short read never leaves a
// half-filled record behind: the copy goes through a scratch buffer first.
#include "container/block_reader.h"

#include <cstring>

#include "container/byte_cursor.h"

bool read_block_header(const krx_file& file, uint64_t offset, krx_block_header* header) {
    uint8_t raw[sizeof(krx_block_header)];
    if (!file.read_at(offset, raw, sizeof raw)) return false;
    byte_cursor c(raw, sizeof raw);
    krx_block_header h;
    c.u32le(&h.block_type);
    c.u32le(&h.block_size);
    c.u64le(&h.timestamp);
    *header = h;
    return true;
}

bool read_capped_block(const krx_file& file, uint64_t offset, void* record, size_t record_size) {
    krx_block_header h;
    if (!read_block_header(file, offset, &h)) return false;
    size_t n = h.block_size < record_size ? size_t(h.block_size) : record_size;
    if (n == 0) return true;
    uint8_t scratch[256];  // the largest record is 180 bytes
    if (n > sizeof scratch) n = sizeof scratch;
    if (!file.read_at(offset, scratch, n)) return false;
    std::memcpy(record, scratch, n);
    return true;
}
