// A small reader of little-endian TIFF directories, for checking the DNG
// headers the writer produces entry by entry.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct tiff_read_entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value_field = 0;   // the raw 4 bytes of the entry's value field
    uint32_t value_offset = 0;  // where the value lies in the file (entry or data area)
    bool inline_value = false;
    std::vector<uint8_t> bytes;  // the value's bytes
};

struct tiff_read_ifd {
    uint32_t offset = 0;
    uint32_t next = 0;
    std::vector<tiff_read_entry> entries;

    const tiff_read_entry* find(uint16_t tag) const {
        for (const tiff_read_entry& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
};

inline uint32_t tiff_type_size(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

inline uint16_t tiff_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t tiff_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads the directory at `offset`; false (with *error set) when anything
// lies outside the buffer.
inline bool read_tiff_ifd(const uint8_t* file, size_t size, uint32_t offset, tiff_read_ifd* out, std::string* error) {
    out->offset = offset;
    out->entries.clear();
    if (uint64_t(offset) + 2 > size) return *error = "IFD offset outside the file", false;
    uint16_t n = tiff_u16(file + offset);
    if (uint64_t(offset) + 2 + uint64_t(n) * 12 + 4 > size) return *error = "IFD runs past the file", false;
    for (uint16_t i = 0; i < n; i++) {
        const uint8_t* p = file + offset + 2 + i * 12;
        tiff_read_entry e;
        e.tag = tiff_u16(p);
        e.type = tiff_u16(p + 2);
        e.count = tiff_u32(p + 4);
        e.value_field = tiff_u32(p + 8);
        uint64_t bytes = uint64_t(tiff_type_size(e.type)) * e.count;
        if (bytes <= 4) {
            e.inline_value = true;
            e.value_offset = uint32_t(offset + 2 + i * 12 + 8);
        } else {
            e.value_offset = e.value_field;
            if (e.value_offset + bytes > size) return *error = "value of tag " + std::to_string(e.tag) + " outside", false;
        }
        e.bytes.assign(file + e.value_offset, file + e.value_offset + (bytes <= 4 ? 4 : bytes));
        if (bytes < 4) e.bytes.resize(bytes);
        out->entries.push_back(e);
    }
    out->next = tiff_u32(file + offset + 2 + n * 12);
    return true;
}

// Values of an entry as unsigned numbers (one per SHORT/LONG/BYTE, two per
// rational: numerator then denominator).
inline std::vector<uint32_t> tiff_values(const tiff_read_entry& e) {
    std::vector<uint32_t> v;
    uint32_t size = tiff_type_size(e.type);
    if (size == 8) {
        for (uint32_t i = 0; i < e.count * 2; i++) v.push_back(tiff_u32(&e.bytes[i * 4]));
    } else {
        for (uint32_t i = 0; i < e.count; i++) {
            const uint8_t* p = &e.bytes[i * size];
            v.push_back(size == 1 ? p[0] : size == 2 ? tiff_u16(p) : tiff_u32(p));
        }
    }
    return v;
}

inline std::vector<int32_t> tiff_signed_values(const tiff_read_entry& e) {
    std::vector<int32_t> v;
    for (uint32_t x : tiff_values(e)) v.push_back(static_cast<int32_t>(x));
    return v;
}

inline std::string tiff_text(const tiff_read_entry& e) {
    std::string s(e.bytes.begin(), e.bytes.end());
    if (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}
