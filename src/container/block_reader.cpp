// Checked reads of container blocks. A failed or short read never leaves a
// half-filled record behind: the copy goes through a scratch buffer first.
#include "container/block_reader.h"

#include <cstring>
#include <vector>

bool seek_to(FILE* file, uint64_t offset) {
    if (!file || offset > uint64_t(INT64_MAX)) return false;
    return fseeko(file, off_t(offset), SEEK_SET) == 0;
}

bool read_block_header(FILE* file, uint64_t offset, krx_block_header* header) {
    if (!seek_to(file, offset)) return false;
    krx_block_header h;
    if (fread(&h, sizeof h, 1, file) != 1) return false;
    *header = h;
    return true;
}

bool read_capped_block(FILE* file, uint64_t offset, void* record, size_t record_size) {
    krx_block_header h;
    if (!read_block_header(file, offset, &h)) return false;
    size_t n = h.block_size < record_size ? size_t(h.block_size) : record_size;
    if (n == 0) return true;
    if (!seek_to(file, offset)) return false;
    uint8_t small[256];
    std::vector<uint8_t> large;
    uint8_t* scratch = small;
    if (n > sizeof small) {
        large.resize(n);
        scratch = large.data();
    }
    if (fread(scratch, 1, n, file) != n) return false;
    std::memcpy(record, scratch, n);
    return true;
}
