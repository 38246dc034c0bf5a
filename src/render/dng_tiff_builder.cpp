/*
 * Appends directory entries to a caller's buffer through two cursors in tiff_builder: entry_offset
 * steps 12 bytes per entry, while data_cursor advances past values too long for an entry. The
 * typed helpers turn their arguments into little-endian bytes and hand them to tiff_entry, which
 * alone moves the cursors. The caller places both cursors, writes the directory's entry count
 * itself and adds entries in the order they should appear, as nothing here sorts them. It may move
 * entry_offset to begin another directory while long values keep following one another.
 */
#include "render/dng_tiff_builder.h"

#include <cstring>
#include <vector>

void put_u16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void tiff_entry(tiff_builder& b, uint16_t tag, uint16_t type, uint32_t count, const void* value,
                size_t value_bytes) {
    // Without room for 12 bytes the entry is dropped silently and neither cursor moves, so the
    // directory then holds fewer entries than the caller added.
    if (b.entry_offset + 12 > b.capacity) return;
    uint8_t* entry = b.buffer + b.entry_offset;
    b.entry_offset += 12;
    put_u16(entry, tag);
    put_u16(entry + 2, type);
    // Clearing the field first leaves zeros after a value shorter than 4 bytes.
    memset(entry + 8, 0, 4);
    if (value_bytes <= 4) {
        put_u32(entry + 4, count);
        memcpy(entry + 8, value, value_bytes);
        return;
    }
    size_t room = b.data_cursor < b.capacity ? b.capacity - b.data_cursor : 0;
    if (value_bytes > room) {
        // Only a text can be this long; cut it and keep its terminator.
        value_bytes = room & ~size_t(1);
        count = static_cast<uint32_t>(value_bytes);
        // With 10 bytes of room, a text of 15 bytes becomes count 10: nine characters and the NUL
        // set below. Another type gets count 0, so a reader takes no values from the cut data.
        if (type != TIFF_ASCII || value_bytes == 0) count = 0;
    }
    put_u32(entry + 4, count);
    put_u32(entry + 8, static_cast<uint32_t>(b.data_cursor));
    if (value_bytes > 0) {
        memcpy(b.buffer + b.data_cursor, value, value_bytes);
        if (type == TIFF_ASCII) b.buffer[b.data_cursor + value_bytes - 1] = 0;
    }
    b.data_cursor += value_bytes;
    // TIFF wants values at even offsets: a cursor of 13 becomes 14, and the skipped byte keeps
    // what the buffer held.
    b.data_cursor += b.data_cursor & 1;
}

void tiff_long(tiff_builder& b, uint16_t tag, uint32_t v) {
    uint8_t bytes[4];
    put_u32(bytes, v);
    tiff_entry(b, tag, TIFF_LONG, 1, bytes, 4);
}

void tiff_short(tiff_builder& b, uint16_t tag, uint32_t v) {
    uint8_t bytes[4];
    put_u32(bytes, v);
    tiff_entry(b, tag, TIFF_SHORT, 1, bytes, 4);
}

void tiff_shorts2(tiff_builder& b, uint16_t tag, uint16_t first, uint16_t second) {
    uint8_t bytes[4];
    put_u16(bytes, first);
    put_u16(bytes + 2, second);
    tiff_entry(b, tag, TIFF_SHORT, 2, bytes, 4);
}

// The count includes the NUL, so a text of up to three characters fits inside the entry and longer
// ones go to the data cursor.
void tiff_text(tiff_builder& b, uint16_t tag, const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    tiff_entry(b, tag, TIFF_ASCII, static_cast<uint32_t>(bytes.size()), bytes.data(), bytes.size());
}

// The count is in rationals, so pairs must hold twice as many numbers. Signed values arrive as
// their two's-complement bits, and the type tells a reader how to take them.
void tiff_rationals(tiff_builder& b, uint16_t tag, uint16_t type, const uint32_t* pairs, uint32_t count) {
    std::vector<uint8_t> bytes(size_t(count) * 8);
    for (uint32_t i = 0; i < count * 2; i++) put_u32(&bytes[i * 4], pairs[i]);
    tiff_entry(b, tag, type, count, bytes.data(), bytes.size());
}

void tiff_rational(tiff_builder& b, uint16_t tag, uint16_t type, uint32_t numerator, uint32_t denominator) {
    uint32_t pair[2] = {numerator, denominator};
    tiff_rationals(b, tag, type, pair, 1);
}
