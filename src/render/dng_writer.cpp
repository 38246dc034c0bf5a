// DNG header assembly: IFD0 with 40 entries, the EXIF IFD with 11, and the
// long values in entry order from offset 632 on.
#include "render/dng_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numeric>

#include "container/frame_rate.h"
#include "container/recording_clock.h"
#include "render/dng_camera_tables.h"
#include "render/dng_tiff_builder.h"
#include "render/dng_white_balance.h"

namespace {

// An active area reaching beyond the frame becomes the whole frame.
void reset_active_area(rawi_block& rawi) {
    if (int32_t(rawi.frame_width) < rawi.active_right || int32_t(rawi.frame_height) < rawi.active_bottom) {
        rawi.active_top = 0;
        rawi.active_left = 0;
        rawi.active_right = rawi.frame_width;
        rawi.active_bottom = rawi.frame_height;
    }
}

constexpr size_t IFD0_OFFSET = 8;
constexpr uint16_t IFD0_ENTRIES = 40;
constexpr size_t EXIF_OFFSET = 494;
constexpr uint16_t EXIF_ENTRIES = 11;
constexpr size_t DATA_AREA_OFFSET = 632;
// Long values after the reel name: BaselineExposureOffset, six EXIF
// rationals and a lens name of at most 32 characters and its NUL.
constexpr size_t RESERVED_AFTER_REEL = 8 + 6 * 8 + 34 + 2;

// A text field of the blocks up to its first NUL, never past the field.
template <size_t N>
std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Float-to-integer conversions that would be undefined outside the target
// range; the caller says what such a value becomes.
bool to_int64(double v, int64_t* out) {
    if (!(v >= -9.2e18 && v <= 9.2e18)) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

int32_t trunc_to_int32(double v, int32_t otherwise) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return otherwise;
    return static_cast<int32_t>(v);
}

struct frame_rate {
    uint32_t numerator, denominator;  // as written (signed in the file)
    double rate;                      // for the time code, 0 without a denominator
    uint32_t frames_per_address;      // 2 for frame pairs above 30 fps
    bool drop_frame;
};

// A typed NTSC rate means the recorder's own exact one, not a rate of its
// own a thousandth away.
struct typed_rate {
    double typed;
    uint32_t numerator, denominator;
};
constexpr typed_rate ntsc_rates[] = {{23.976, 24000, 1001}, {29.97, 30000, 1001}, {59.94, 60000, 1001}};

frame_rate pick_frame_rate(const frame_headers& h, double fps) {
    frame_rate fr;
    if (fps > 0) {
        fr.numerator = static_cast<uint32_t>(trunc_to_int32(fps * 1000, std::numeric_limits<int32_t>::max()));
        fr.denominator = 1000;
        for (const typed_rate& t : ntsc_rates)
            if (std::fabs(fps - t.typed) <= 0.001) {
                fr.numerator = t.numerator;
                fr.denominator = t.denominator;
            }
        fr.rate = static_cast<int32_t>(fr.numerator) / double(fr.denominator);
    } else {
        fr.numerator = h.krxi.fps_numerator;
        fr.denominator = h.krxi.fps_denominator;
        fr.rate = fr.denominator ? double(fr.numerator) / double(fr.denominator) : 0;
    }
    fr.frames_per_address = fr.rate > 0 ? frames_per_time_address(fr.numerator, fr.denominator) : 1;
    fr.drop_frame = is_drop_frame_time_code(fr.numerator, fr.denominator);
    return fr;
}

uint8_t bcd(int64_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

struct clock_fields {
    int64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
};

// Addresses counted at the nominal integer rate (24 for 23.976, 30 for
// 29.97), so the code advances by one frame per address. Drop-frame form
// skips the frame numbers 0 and 1 at the start of every minute except
// every tenth.
clock_fields nominal_count(int64_t n, double rate, bool drop_frame) {
    int64_t d = 1;
    if (!to_int64(std::round(rate), &d) || d < 1) d = 1;
    if (drop_frame) {
        constexpr int64_t per_ten_minutes = 17982, per_minute = 1798;  // at 30 fps
        const int64_t tens = n / per_ten_minutes, rest = n % per_ten_minutes;
        n += 18 * tens + (rest > 1 ? 2 * ((rest - 2) / per_minute) : 0);
    }
    clock_fields c;
    c.frames = n % d;
    c.seconds = (n / d) % 60;
    c.minutes = (n / (d * 60)) % 60;
    c.hours = n / (d * 3600);
    return c;
}

// SMPTE 12M time code of the frame number at the rate: frames byte with the
// drop-frame flag in bit 6 (bit 7, the colour-frame flag, stays clear);
// the hours start again at 0 after 23. Above 30 fps the address counts
// frame pairs and the second frame of a pair carries the pair flag, which
// sits where the rate's family keeps its polarity bit (seconds byte for the
// 24 and 30 families, hours byte for the 25 family). Past 60 fps an address
// covers more than a pair; the frame's place in it goes into the first
// binary group. Without a usable rate (no fps setting and a zero
// denominator) the time fields stay zero.
void time_code(uint32_t frame_number, const frame_rate& fr, uint8_t out[8]) {
    memset(out, 0, 8);
    if (!(fr.rate > 0)) return;
    const uint32_t k = fr.frames_per_address, place = frame_number % k;
    const double address_rate = fr.rate / k;
    clock_fields c = nominal_count(frame_number / k, address_rate, fr.drop_frame);
    out[0] = static_cast<uint8_t>((bcd(c.frames) & 0x3F) | (fr.drop_frame ? 0x40 : 0));
    out[1] = bcd(c.seconds) & 0x7F;
    out[2] = bcd(c.minutes) & 0x7F;
    out[3] = bcd(c.hours % 24) & 0x3F;  // a clock of a day: BCD hours go to 23
    if (place % 2 == 1) {
        const bool family_of_25 = std::round(address_rate) == 25;
        out[family_of_25 ? 3 : 1] |= 0x80;
    }
    if (k > 2) out[4] = static_cast<uint8_t>(place);
}

// The white-balance denominator 1000000 / multiplier as an integer; an
// unusable multiplier (from a colour temperature of 0, say) gives neutral.
uint32_t neutral_denominator(double multiplier) {
    double v = std::trunc(multiplier * 1000000);
    if (!(v >= 1 && v <= 4294967295.0)) return 1000000;
    return static_cast<uint32_t>(v);
}

void as_shot_neutral(const frame_headers& h, const colour_row& colour, uint32_t out[6]) {
    const wbal_block& wb = h.wbal;
    if (wb.wb_preset == 6) {
        uint32_t v[6] = {wb.custom_gain_r, wb.custom_gain_g, wb.custom_gain_g,
                         wb.custom_gain_g, wb.custom_gain_b, wb.custom_gain_g};
        memcpy(out, v, sizeof v);
        return;
    }
    double kelvin;
    switch (wb.wb_preset) {
        case 0:
        case 9: kelvin = wb.color_temp; break;
        case 2: kelvin = 6000; break;
        case 3: kelvin = 3200; break;
        case 4: kelvin = 4000; break;
        case 8: kelvin = 7000; break;
        default: kelvin = 5500; break;
    }
    double matrix[9];
    for (int i = 0; i < 9; i++) matrix[i] = double(colour.matrices[1][i]) / DNG_COLOUR_DENOMINATOR;
    wb_multipliers mul = white_balance_multipliers(matrix, kelvin);
    uint32_t v[6] = {1000000, neutral_denominator(mul.r), 1000000, 1000000, 1000000, neutral_denominator(mul.b)};
    memcpy(out, v, sizeof v);
}

void colour_matrix(tiff_builder& b, uint16_t tag, const int32_t numerators[9]) {
    uint32_t pairs[18];
    for (int i = 0; i < 9; i++) {
        pairs[i * 2] = static_cast<uint32_t>(numerators[i]);
        pairs[i * 2 + 1] = DNG_COLOUR_DENOMINATOR;
    }
    tiff_rationals(b, tag, TIFF_SRATIONAL, pairs, 9);
}

void assemble(const frame_headers& h, uint8_t* buf, const std::string& reel_name, double fps, bool green_blue_first) {
    const rawi_block& raw = h.rawi;
    std::string model = field_text(h.idnt.camera_name);
    std::string make = model.substr(0, model.find(' '));

    // Focal plane and scale from the active area as stored.
    focal_plane_row plane = focal_plane_for(model);
    int64_t area_w = int64_t(raw.active_right) - raw.active_left;
    int64_t area_h = int64_t(raw.active_bottom) - raw.active_top;
    double aspect = double(area_w) / double(area_h);
    uint32_t scale[4] = {1, 1, 1, 1};
    if (aspect > 2.0 && area_h <= 720) {
        scale[2] = 5;
        scale[3] = 3;
        plane.x_denominator *= 3;
        plane.y_denominator *= 5;
    } else if (area_w < 2000) {
        plane.x_denominator *= 3;
        plane.y_denominator *= 3;
    }

    rawi_block area = raw;
    reset_active_area(area);

    frame_rate fr = pick_frame_rate(h, fps);
    const colour_row& colour = colour_for(model);
    uint32_t neutral[6];
    as_shot_neutral(h, colour, neutral);
    uint8_t tc[8];
    time_code(h.vidf.frame_number, fr, tc);

    uint32_t w = raw.frame_width, ht = raw.frame_height;

    memcpy(buf, "II\x2A\x00", 4);
    put_u32(buf + 4, IFD0_OFFSET);
    put_u16(buf + IFD0_OFFSET, IFD0_ENTRIES);
    put_u16(buf + EXIF_OFFSET, EXIF_ENTRIES);
    tiff_builder b{buf, DNG_HEADER_BYTES, IFD0_OFFSET + 2, DATA_AREA_OFFSET};

    tiff_long(b, 254, 0);                       // NewSubfileType
    tiff_long(b, 256, w);                       // ImageWidth
    tiff_long(b, 257, ht);                      // ImageLength
    tiff_short(b, 258, 16);                     // BitsPerSample
    tiff_short(b, 259, 1);                      // Compression: none
    tiff_short(b, 262, 32803);                  // PhotometricInterpretation: CFA
    tiff_short(b, 266, 1);                      // FillOrder
    tiff_text(b, 271, make);                    // Make
    tiff_text(b, 272, model);                   // Model
    tiff_long(b, 273, DNG_HEADER_BYTES);        // StripOffsets
    tiff_short(b, 274, 1);                      // Orientation
    tiff_short(b, 277, 1);                      // SamplesPerPixel
    tiff_short(b, 278, ht);                     // RowsPerStrip
    tiff_long(b, 279, w * ht * 2);              // StripByteCounts
    tiff_short(b, 284, 1);                      // PlanarConfiguration
    tiff_text(b, 305, "KRXFS");                 // Software
    {
        // DateTime has a fixed count of 20; a longer text is cut.
        const calendar_time t = clock_after(h.rtci, seconds_since_clock(h));
        char date[64];
        snprintf(date, sizeof date, "%04d:%02d:%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                 t.second);
        uint8_t field[20] = {};
        memcpy(field, date, strnlen(date, 19));
        tiff_entry(b, 306, TIFF_ASCII, 20, field, 20);
    }
    tiff_shorts2(b, 33421, 2, 2);               // CFARepeatPatternDim
    {
        const uint8_t red_green[4] = {0, 1, 1, 2}, green_blue[4] = {1, 2, 0, 1};
        tiff_entry(b, 33422, TIFF_BYTE, 4, green_blue_first ? green_blue : red_green, 4);
    }
    tiff_long(b, 34665, EXIF_OFFSET);           // ExifIFD
    {
        const uint8_t version[4] = {1, 4, 0, 0};
        tiff_entry(b, 50706, TIFF_BYTE, 4, version, 4);
    }
    tiff_text(b, 50708, model);                 // UniqueCameraModel
    tiff_long(b, 50714, static_cast<uint32_t>(raw.black_level));
    tiff_long(b, 50717, static_cast<uint32_t>(raw.white_level));
    tiff_rationals(b, 50718, TIFF_RATIONAL, scale, 2);  // DefaultScale
    tiff_shorts2(b, 50719, static_cast<uint16_t>(raw.crop_x), static_cast<uint16_t>(raw.crop_y));
    tiff_shorts2(b, 50720, static_cast<uint16_t>(area.active_right - area.active_left),
                 static_cast<uint16_t>(area.active_bottom - area.active_top));  // DefaultCropSize
    colour_matrix(b, 50721, colour.matrices[0]);
    colour_matrix(b, 50722, colour.matrices[1]);
    tiff_rationals(b, 50728, TIFF_RATIONAL, neutral, 3);  // AsShotNeutral
    if (raw.baseline_ev_den == 0)
        tiff_rational(b, 50730, TIFF_SRATIONAL, 0, 1);
    else
        tiff_rational(b, 50730, TIFF_SRATIONAL, static_cast<uint32_t>(raw.baseline_ev_num),
                      static_cast<uint32_t>(raw.baseline_ev_den));
    tiff_short(b, 50778, 17);                   // CalibrationIlluminant1: standard light A
    tiff_short(b, 50779, 21);                   // CalibrationIlluminant2: D65
    {
        uint8_t active[16];
        put_u32(active, static_cast<uint32_t>(area.active_top));
        put_u32(active + 4, static_cast<uint32_t>(area.active_left));
        put_u32(active + 8, static_cast<uint32_t>(area.active_bottom));
        put_u32(active + 12, static_cast<uint32_t>(area.active_right));
        tiff_entry(b, 50829, TIFF_LONG, 4, active, 16);
    }
    colour_matrix(b, 50964, colour.matrices[2]);
    colour_matrix(b, 50965, colour.matrices[3]);
    tiff_entry(b, 51043, TIFF_BYTE, 8, tc, 8);  // TimeCodes
    tiff_rational(b, 51044, TIFF_SRATIONAL, fr.numerator, fr.denominator);  // FrameRate
    {
        // A reel name can be as long as a path; keep room for the values after it.
        size_t room = DNG_HEADER_BYTES - b.data_cursor - RESERVED_AFTER_REEL;
        tiff_text(b, 51081, reel_name.size() < room ? reel_name : reel_name.substr(0, room));
    }
    tiff_rational(b, 51109, TIFF_SRATIONAL, 0, 1);  // BaselineExposureOffset

    b.entry_offset = EXIF_OFFSET + 2;
    {
        // Exact microseconds, reduced: 1/8000 s stays 1/8000 s.
        const int32_t shutter = static_cast<int32_t>(static_cast<uint32_t>(h.expo.shutter_us));
        const uint32_t magnitude = shutter < 0 ? 0u - static_cast<uint32_t>(shutter) : static_cast<uint32_t>(shutter);
        const uint32_t common = std::gcd(magnitude, 1000000u);
        const uint32_t numerator = magnitude / common;
        tiff_rational(b, 33434, TIFF_RATIONAL, shutter < 0 ? 0u - numerator : numerator, 1000000u / common);
    }
    tiff_rational(b, 33437, TIFF_RATIONAL, h.lens.aperture, 100);  // FNumber
    tiff_short(b, 34855, h.expo.iso);           // ISOSpeedRatings
    tiff_short(b, 34864, 3);                    // SensitivityType: ISO speed
    tiff_entry(b, 36864, TIFF_UNDEFINED, 4, "0230", 4);  // ExifVersion
    tiff_rational(b, 37382, TIFF_RATIONAL, h.lens.focal_distance, 1);  // SubjectDistance
    tiff_rational(b, 37386, TIFF_RATIONAL, h.lens.focal_length, 1);    // FocalLength
    tiff_rational(b, 41486, TIFF_RATIONAL, plane.x_numerator, plane.x_denominator);
    tiff_rational(b, 41487, TIFF_RATIONAL, plane.y_numerator, plane.y_denominator);
    tiff_short(b, 41488, plane.unit);           // FocalPlaneResolutionUnit
    tiff_text(b, 42036, field_text(h.lens.lens_name));  // LensModel
}

}  // namespace

size_t build_dng_header(frame_headers& headers, uint8_t* out, size_t length, const std::string& reel_name,
                        double fps, bool green_blue_first) {
    if (length == 0) {
        reset_active_area(headers.rawi);
        return 0;
    }
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[DNG_HEADER_BYTES]());
    // The scratch buffer could not be made: leave the record as it was too.
    if (!scratch) return 0;
    assemble(headers, scratch.get(), reel_name, fps, green_blue_first);
    size_t count = length < DNG_HEADER_BYTES ? length : DNG_HEADER_BYTES;
    memcpy(out, scratch.get(), count);
    reset_active_area(headers.rawi);
    return count;
}
