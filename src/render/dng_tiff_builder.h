// Little-endian TIFF directory assembly into a fixed buffer: entries in the
// order they are added, values longer than 4 bytes at a data cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum tiff_type : uint16_t {
    TIFF_BYTE = 1,
    TIFF_ASCII = 2,
    TIFF_SHORT = 3,
    TIFF_LONG = 4,
    TIFF_RATIONAL = 5,
    TIFF_UNDEFINED = 7,
    TIFF_SRATIONAL = 10,
};

struct tiff_builder {
    uint8_t* buffer;
    size_t capacity;
    size_t entry_offset;  // where the next entry goes
    size_t data_cursor;   // where the next long value goes
};

void put_u16(uint8_t* at, uint16_t v);
void put_u32(uint8_t* at, uint32_t v);

// Writes one entry; the value (value_bytes long) goes into the entry when it
// fits in 4 bytes, else to the data cursor, which then moves on to an even
// offset. A value that would not fit in the buffer is cut (texts keep their
// NUL); the entry's count is adjusted to what was written.
void tiff_entry(tiff_builder& b, uint16_t tag, uint16_t type, uint32_t count, const void* value,
                size_t value_bytes);

void tiff_long(tiff_builder& b, uint16_t tag, uint32_t v);
// SHORT count 1: the value field carries the whole 32-bit number.
void tiff_short(tiff_builder& b, uint16_t tag, uint32_t v);
void tiff_shorts2(tiff_builder& b, uint16_t tag, uint16_t first, uint16_t second);
void tiff_text(tiff_builder& b, uint16_t tag, const std::string& text);
void tiff_rationals(tiff_builder& b, uint16_t tag, uint16_t type, const uint32_t* pairs, uint32_t count);
void tiff_rational(tiff_builder& b, uint16_t tag, uint16_t type, uint32_t numerator, uint32_t denominator);
