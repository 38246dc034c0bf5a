// Checked reads of container blocks. A failed or short read never leaves a
// half-filled record behind: the copy goes through a scratch buffer first.
#include "container/block_reader.h"

#include <cerrno>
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

bool read_block_start(const krx_file& file, uint64_t offset, block_start* out) {
    const int64_t got = file.read_up_to(offset, out->bytes, sizeof out->bytes);
    if (got < 0) return false;
    if (size_t(got) < sizeof(krx_block_header)) {
        // Past the end of the file, or a file that shrank since it was opened.
        errno = file.holds(offset, sizeof(krx_block_header)) ? EIO : 0;
        return false;
    }
    out->length = size_t(got);
    byte_cursor c(out->bytes, out->length);
    c.u32le(&out->header.block_type);
    c.u32le(&out->header.block_size);
    c.u64le(&out->header.timestamp);
    return true;
}

bool copy_capped_block(const krx_file& file, uint64_t offset, const block_start& start, void* record,
                       size_t record_size) {
    size_t n = start.header.block_size < record_size ? size_t(start.header.block_size) : record_size;
    if (n > sizeof start.bytes) n = sizeof start.bytes;
    if (n > start.length) {
        errno = file.holds(offset, n) ? EIO : 0;
        return false;
    }
    if (n > 0) std::memcpy(record, start.bytes, n);
    return true;
}

bool read_capped_block(const krx_file& file, uint64_t offset, void* record, size_t record_size) {
    block_start start;
    return read_block_start(file, offset, &start) && copy_capped_block(file, offset, start, record, record_size);
}
