// Lookup table for the one Huffman table of a lossless JPEG stream: indexed by
// the next `max_length` bits of the scan, each entry names the code those bits
// begin with, so a code costs one table access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Largest difference category of the lossless process; larger symbols can't be
// decoded (their extra bits wouldn't fit the bit reader).
constexpr int LJPEG_MAX_CATEGORY = 16;

inline int ljpeg_lookup_used(uint32_t e) { return int(e & 31); }
inline int ljpeg_lookup_code_length(uint32_t e) { return int(e >> 5 & 31); }
inline int ljpeg_lookup_category(uint32_t e) { return int(e >> 10 & 31); }
inline int ljpeg_lookup_difference(uint32_t e) { return int32_t(e) >> 15; }

struct ljpeg_huffman_table {
    // 2^max_length entries of (category << 8) | code length. An entry of 0
    // (length 0) is a bit pattern that no code covers.
    std::unique_ptr<uint16_t[]> entries;
    // What the decoder reads: the same indices decoded one step further, so
    // one access per code. Fields: bits 0-4 the bits a complete read uses
    // (code and extra bits, 0 when the extra bits reach beyond max_length or
    // no code matches), 5-9 the code length, 10-14 the category, 15-31 the
    // difference (signed) of a complete read.
    std::unique_ptr<uint32_t[]> lookup;
    int max_length = 0;
};

// Builds the table from the 16 code counts (lengths 1..16) and their symbols in
// code order. Codes beyond a full table are dropped. Returns 0, -1 for a table
// without codes or with a category above 16, -2 when allocation fails.
int ljpeg_build_huffman(const uint8_t counts[16], const uint8_t* symbols, size_t symbol_count,
                        ljpeg_huffman_table* table);
