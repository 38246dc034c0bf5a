/*
 * Turns the code counts and symbols of a Huffman table into two arrays indexed by the next
 * max_length bits. The first pass records which code each index begins with; the second adds the
 * difference wherever the extra bits also fit in the index. ljpeg_read_difference reads the rest
 * from the stream when they don't.
 */
#include "container/ljpeg_huffman.h"

#include <new>

#include "container/lossless_jpeg.h"

int ljpeg_build_huffman(const uint8_t counts[16], const uint8_t* symbols, size_t symbol_count,
                        ljpeg_huffman_table* table) {
    size_t total = 0;
    int max_length = 0;
    for (int l = 1; l <= 16; l++) {
        total += counts[l - 1];
        if (counts[l - 1] != 0) max_length = l;
    }
    if (max_length == 0 || total > symbol_count) return LJ92_CORRUPT;
    for (size_t i = 0; i < total; i++)
        if (symbols[i] > LJPEG_MAX_CATEGORY) return LJ92_CORRUPT;

    const size_t size = size_t(1) << max_length;
    std::unique_ptr<uint16_t[]> entries(new (std::nothrow) uint16_t[size]());
    if (!entries) return LJ92_NO_MEMORY;

    // Canonical assignment: codes of one length are consecutive, and each code
    // of length l owns the 2^(max_length - l) indices that start with it.
    size_t next = 0;
    size_t symbol = 0;
    // The tests on next stop counts that claim more codes than fit from writing past the arrays.
    for (int l = 1; l <= max_length && next < size; l++) {
        const size_t span = size_t(1) << (max_length - l);
        for (int i = 0; i < counts[l - 1] && next < size; i++, symbol++) {
            const uint16_t entry = uint16_t((symbols[symbol] << 8) | l);
            for (size_t k = 0; k < span; k++) entries[next + k] = entry;
            next += span;
        }
    }

    std::unique_ptr<uint32_t[]> lookup(new (std::nothrow) uint32_t[size]());
    if (!lookup) return LJ92_NO_MEMORY;
    for (size_t i = 0; i < size; i++) {
        const int length = entries[i] & 0xFF;
        const int category = entries[i] >> 8;
        if (length == 0) continue;
        int used = 0, difference = 0;
        if (category == LJPEG_MAX_CATEGORY) {
            used = length;  // no extra bits
            difference = 32768;
        } else if (length + category <= max_length) {
            used = length + category;
            // With max_length 5, a 2-bit code of category 3 uses all 5 bits: extra bits 101 give
            // 5, while 010 gives 2 - 7 = -5. Category 0 gives 0.
            const int v = int(i >> (max_length - used)) & ((1 << category) - 1);
            difference = v >= ((1 << category) >> 1) ? v : v - ((1 << category) - 1);
        }
        lookup[i] = uint32_t(difference) << 15 | uint32_t(category) << 10 | uint32_t(length) << 5 | uint32_t(used);
    }
    // The table changes only after both allocations succeed.
    table->entries = std::move(entries);
    table->lookup = std::move(lookup);
    table->max_length = max_length;
    return LJ92_OK;
}
