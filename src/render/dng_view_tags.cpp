/*
 * Walks the first directory of a little-endian header and gathers the tags needed to develop and
 * label a frame. read_dng_view_tags checks that the whole directory lies inside the buffer, then
 * entry_values decodes each wanted entry into doubles, with its own bounds check for values stored
 * elsewhere. Most unreadable entries are skipped as if absent, but an unreadable colour filter
 * pattern fails the read. Size and white level are checked after the walk, and a missing active
 * area becomes the whole frame.
 */
#include "render/dng_view_tags.h"

#include <cstdio>
#include <cstring>

namespace {

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

enum tiff_type : uint16_t { t_byte = 1, t_short = 3, t_long = 4, t_rational = 5, t_srational = 10 };

size_t type_size(uint16_t type) {
    switch (type) {
        case t_byte: return 1;
        case t_short: return 2;
        case t_long: return 4;
        case t_rational:
        case t_srational: return 8;
        default: return 0;
    }
}

struct tiff_view {
    const uint8_t* data;
    size_t size;
};

// The values of one entry, as numbers; false when they do not lie inside.
bool entry_values(const tiff_view& t, const uint8_t* entry, double* values, uint32_t want) {
    const uint16_t type = u16(entry + 2);
    const uint32_t count = u32(entry + 4);
    const size_t unit = type_size(type);
    // An unlisted type has size 0 and is refused. More values than wanted are accepted, but all of
    // them must pass the bounds check below.
    if (unit == 0 || count < want) return false;
    // The product is taken in 64 bits because a 32-bit count times 8 could wrap and slip past the
    // check.
    const uint64_t bytes = uint64_t(unit) * count;
    const uint8_t* p = entry + 8;
    if (bytes > 4) {
        const uint32_t offset = u32(entry + 8);
        // Testing the offset first keeps the subtraction from wrapping below zero.
        if (offset > t.size || bytes > t.size - offset) return false;
        p = t.data + offset;
    }
    for (uint32_t i = 0; i < want; i++) {
        const uint8_t* v = p + size_t(i) * unit;
        switch (type) {
            case t_byte: values[i] = v[0]; break;
            case t_short: values[i] = u16(v); break;
            case t_long: values[i] = u32(v); break;
            case t_rational: values[i] = u32(v + 4) ? double(u32(v)) / u32(v + 4) : 0; break;
            // Both halves are signed: 0xFFFFD8F0 over 10000 reads as -1. A zero denominator gives
            // 0 instead of a division by zero.
            default: values[i] = u32(v + 4) ? double(int32_t(u32(v))) / double(int32_t(u32(v + 4))) : 0; break;
        }
    }
    return true;
}

// The mask strips flag bits that share the tens digit: frames byte 0x69 with mask 3 gives 29, its
// 0x40 bit being the drop-frame flag.
int bcd(uint8_t v, uint8_t tens_mask) { return (v & 0x0F) + ((v >> 4) & tens_mask) * 10; }

}  // namespace

bool read_dng_view_tags(const uint8_t* header, size_t size, dng_view_tags* out) {
    if (header == nullptr || size < 8 || memcmp(header, "II\x2A\x00", 4) != 0) return false;
    const tiff_view t{header, size};
    const uint32_t ifd = u32(header + 4);
    // The size is at least 8 here, so the subtraction cannot wrap and the two-byte entry count can
    // be read.
    if (ifd > size - 2) return false;
    const uint16_t entries = u16(header + ifd);
    // A directory at 8 with 40 entries needs 8 + 2 + 480 = 490 bytes. This check lets the loop
    // read every entry without further tests.
    if (uint64_t(ifd) + 2 + uint64_t(entries) * 12 > size) return false;

    *out = dng_view_tags();
    develop_params& p = out->develop;
    // Nine is the largest number of values requested below, for a colour matrix; a larger request
    // needs a larger array.
    double v[9];
    bool have_size = false, have_levels = false, have_active = false, have_daylight = false;
    for (uint16_t i = 0; i < entries; i++) {
        const uint8_t* e = header + ifd + 2 + size_t(i) * 12;
        switch (u16(e)) {
            case 256:
                if (entry_values(t, e, v, 1)) p.width = uint32_t(v[0]);
                break;
            case 257:
                // The width must already have been read, which holds when tags stand in ascending
                // order as TIFF requires.
                if (entry_values(t, e, v, 1)) p.height = uint32_t(v[0]), have_size = p.width > 0;
                break;
            case 33422:
                if (!entry_values(t, e, v, 4)) return false;
                for (int k = 0; k < 4; k++) p.cfa[k] = uint8_t(v[k] > 2 ? 3 : v[k]);
                break;
            case 50714:
                if (entry_values(t, e, v, 1)) p.black = v[0];
                break;
            case 50717:
                if (entry_values(t, e, v, 1)) p.white = v[0], have_levels = true;
                break;
            case 50721:  // ColorMatrix1, kept unless a daylight one follows
            case 50722:
                // ColorMatrix2 wins in either order: it overwrites an earlier ColorMatrix1, and
                // have_daylight keeps a later one out.
                if (entry_values(t, e, v, 9) && (u16(e) == 50722 || !have_daylight)) {
                    memcpy(p.colour_matrix, v, sizeof p.colour_matrix);
                    have_daylight = u16(e) == 50722;
                }
                break;
            case 50728:
                if (entry_values(t, e, v, 3)) memcpy(p.neutral, v, sizeof p.neutral);
                break;
            case 50730:
                if (entry_values(t, e, v, 1)) p.baseline_exposure = v[0];
                break;
            case 50829:
                if (entry_values(t, e, v, 4)) {
                    p.top = uint32_t(v[0]), p.left = uint32_t(v[1]), p.bottom = uint32_t(v[2]), p.right = uint32_t(v[3]);
                    have_active = true;
                }
                break;
            case 51043:
                if (entry_values(t, e, v, 4)) {
                    char text[16];
                    const uint8_t f = uint8_t(v[0]);
                    // The bytes are stored as frames, seconds, minutes, hours, hence the reversed
                    // indexes. The masks keep each number below 100, so the text takes 11
                    // characters and its NUL.
                    snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", bcd(uint8_t(v[3]), 3), bcd(uint8_t(v[2]), 7),
                             bcd(uint8_t(v[1]), 7), (f & 0x40) ? ';' : ':', bcd(f, 3));
                    out->time_code = text;
                }
                break;
            default: break;
        }
    }
    if (!have_size || !have_levels) return false;
    if (!have_active) p.top = 0, p.left = 0, p.bottom = p.height, p.right = p.width;
    return true;
}
