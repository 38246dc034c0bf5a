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
    // The low `count` bits are the unread ones. Bits above them are stale and
    // masked off when read, which keeps the mask off the per-code path.
    uint64_t buffer = 0;
    int count = 0;
};

inline uint32_t ljpeg_peek(const ljpeg_bit_pump& p, int bits) {
    return uint32_t(p.buffer >> (p.count - bits)) & ((uint32_t(1) << bits) - 1);
}

// Called only while count < 16, so the unread bits never pass 32.
inline void ljpeg_refill(ljpeg_bit_pump& p) {
    uint32_t b0 = 0, b1 = 0;
    if (p.position + 1 < p.length) {
        b0 = p.stream[p.position];
        b1 = p.stream[p.position + 1];
    } else if (p.position < p.length) {
        b0 = p.stream[p.position];
    }
    p.buffer = (p.buffer << 16) | (b0 << 8 | b1);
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

// Refills once if count < bits, without a branch on the outcome: whether a
// refill is due changes from code to code at random, and a mispredicted jump
// costs more than the refill. A stuffed 0xFF gives only 8 bits, so a second
// refill may still be due; that is rare and takes the plain loop.
__attribute__((always_inline)) inline void ljpeg_fill(ljpeg_bit_pump& p, int bits) {
    uint32_t b0 = 0, b1 = 0;
    if (p.position + 1 < p.length) {
        b0 = p.stream[p.position];
        b1 = p.stream[p.position + 1];
    } else if (p.position < p.length) {
        b0 = p.stream[p.position];
    }
    const uint32_t due = p.count < bits ? 1 : 0;
    const uint32_t first_ff = b0 == 0xFF ? 1 : 0;
    const uint32_t second_ff = b1 == 0xFF ? 1 - first_ff : 0;
    const uint32_t shift = (16 - 8 * first_ff) * due;
    const uint32_t fresh = first_ff ? b0 : (b0 << 8 | b1);
    p.buffer = (p.buffer << shift) | (fresh & (0u - due));
    p.count += int(shift);
    p.position += (2 + second_ff) * due;
    while (p.count < bits) ljpeg_refill(p);
}

// Reads one Huffman-coded difference. False when the next bits match no code.
// Refills happen exactly where the two-step reading (code, then extra bits)
// needs them, so the read position is the same on both paths.
__attribute__((always_inline)) inline bool ljpeg_read_difference(ljpeg_bit_pump& p, const ljpeg_huffman_table& table,
                                                                 int* difference) {
    const int max_length = table.max_length;
    ljpeg_fill(p, max_length);
    const uint32_t index = ljpeg_peek(p, max_length);
    const uint32_t entry = table.lookup[index];
    const int used = ljpeg_lookup_used(entry);
    if (used != 0) {
        p.count -= used;
        *difference = ljpeg_lookup_difference(entry);
        return true;
    }
    const int code_length = ljpeg_lookup_code_length(entry);
    const int category = ljpeg_lookup_category(entry);
    if (code_length == 0) return false;
    p.count -= code_length;
    ljpeg_fill(p, category);
    p.count -= category;
    const int v = int(uint32_t(p.buffer >> p.count) & ((uint32_t(1) << category) - 1));
    *difference = v >= (1 << (category - 1)) ? v : v - ((1 << category) - 1);
    return true;
}
