// Bit reader for the entropy-coded scan: refills 16 bits at a time and undoes
// the 0xFF 0x00 byte stuffing while refilling. Bytes at or past the end of the
// stream read as zero, so the look-ahead near the end never leaves the buffer;
// the scan decoder decides from `position` when the data has run out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/ljpeg_huffman.h"

struct ljpeg_bit_pump {
    const uint8_t* stream = nullptr;
    size_t length = 0;
    size_t position = 0;  // next byte to fetch; may pass `length`
    uint32_t buffer = 0;  // only the low `count` bits are valid, the rest zero
    int count = 0;
};

// Called only while count < 16, so the 16 new bits always fit.
inline void ljpeg_refill(ljpeg_bit_pump& p) {
    uint32_t b0 = 0, b1 = 0;
    if (p.position + 1 < p.length) {
        b0 = p.stream[p.position];
        b1 = p.stream[p.position + 1];
    } else if (p.position < p.length) {
        b0 = p.stream[p.position];
    }
    p.buffer = (p.buffer << 16) | (b0 << 8) | b1;
    p.count += 16;
    p.position += 2;
    if (b0 == 0xFF) {
        // 0xFF 0x00 carries the eight bits of 0xFF.
        p.buffer >>= 8;
        p.count -= 8;
    } else if (b1 == 0xFF) {
        p.position += 1;  // skip the stuffed 0x00
    }
}

// Reads one Huffman-coded difference. False when the next bits match no code.
inline bool ljpeg_read_difference(ljpeg_bit_pump& p, const ljpeg_huffman_table& table, int* difference) {
    const int max_length = table.max_length;
    while (p.count < max_length) ljpeg_refill(p);
    const uint32_t entry = table.entries[p.buffer >> (p.count - max_length)];
    const int code_length = int(entry & 0xFF);
    const int category = int(entry >> 8);
    if (code_length == 0) return false;
    p.count -= code_length;
    p.buffer &= (uint32_t(1) << p.count) - 1;
    if (category == 0) {
        *difference = 0;
        return true;
    }
    if (category == 16) {
        *difference = 32768;  // no extra bits follow
        return true;
    }
    while (p.count < category) ljpeg_refill(p);
    p.count -= category;
    const int v = int(p.buffer >> p.count);
    p.buffer &= (uint32_t(1) << p.count) - 1;
    *difference = v >= (1 << (category - 1)) ? v : v - ((1 << category) - 1);
    return true;
}
