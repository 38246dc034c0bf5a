// The DNG header read back with a small TIFF reader: entry order, types,
// counts, where long values land, and the derived values (focal plane,
// scale, white balance, time code, date).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "render/dng_writer.h"
#include "render/tiff_reader.h"

namespace {

// A plausible record that the tests alter one field at a time; fields not set stay zero. The clock
// reads 2016-01-31 23:59:50, with the year counted from 1900 and the month from 0. The frame's
// timestamp lies 15000000 us after the clock block's, so the derived date is 2016-02-01 00:00:05.
// The common offset of 777 shows that only the difference counts.
frame_headers sample_headers() {
    frame_headers h;
    memset(&h, 0, sizeof h);
    strcpy(h.idnt.camera_name, "Canon EOS 5D Mark III");
    h.rawi.frame_width = 1920;
    h.rawi.frame_height = 1080;
    h.rawi.bits_per_pixel = 14;
    h.rawi.black_level = 2048;
    h.rawi.white_level = 15000;
    h.rawi.crop_x = 8;
    h.rawi.crop_y = 2;
    h.rawi.active_bottom = 1080;
    h.rawi.active_right = 1920;
    h.rawi.baseline_ev_num = 8948;
    h.rawi.baseline_ev_den = 10000;
    h.krxi.fps_numerator = 25000;
    h.krxi.fps_denominator = 1000;
    h.vidf.frame_number = 100;
    h.vidf.header.timestamp = 15000000 + 777;
    h.rtci.header.timestamp = 777;
    h.rtci.year = 116;
    h.rtci.month = 0;
    h.rtci.day = 31;
    h.rtci.hour = 23;
    h.rtci.minute = 59;
    h.rtci.second = 50;
    h.expo.iso = 800;
    h.expo.shutter_us = 20000;
    h.lens.aperture = 280;
    h.lens.focal_length = 35;
    h.lens.focal_distance = 300;
    strcpy(h.lens.lens_name, "EF24-70mm f/2.8L");
    h.wbal.wb_preset = 1;
    return h;
}

// The raw header together with both directories parsed from it, so a test can check tag values and
// also single bytes and offsets.
struct parsed_dng {
    std::vector<uint8_t> bytes;
    tiff_read_ifd ifd0, exif;
};

// Builds from a copy: the caller's record stays as the case set it.
parsed_dng build(frame_headers h, const std::string& reel = "/clip07.KRX", double fps = 0) {
    parsed_dng d;
    // The fill is a nonzero pattern, so bytes the writer leaves untouched can be told from zeros
    // it wrote.
    d.bytes.assign(DNG_HEADER_BYTES, 0xEE);
    EXPECT_EQ(build_dng_header(h, d.bytes.data(), d.bytes.size(), reel, fps), DNG_HEADER_BYTES);
    std::string error;
    // IFD0 starts right after the 8-byte TIFF header. Its 40 entries take 2 + 40 * 12 + 4 = 486
    // bytes, which puts the EXIF directory at 8 + 486 = 494. Adding an entry to IFD0 moves that
    // offset.
    EXPECT_TRUE(read_tiff_ifd(d.bytes.data(), d.bytes.size(), 8, &d.ifd0, &error)) << error;
    EXPECT_TRUE(read_tiff_ifd(d.bytes.data(), d.bytes.size(), 494, &d.exif, &error)) << error;
    return d;
}

// A missing tag is recorded as a failure and yields an empty list, so the caller's comparison
// fails too without dereferencing null. Rationals come back as two numbers each, numerator first.
std::vector<uint32_t> values(const tiff_read_ifd& ifd, uint16_t tag) {
    const tiff_read_entry* e = ifd.find(tag);
    EXPECT_NE(e, nullptr) << "tag " << tag;
    return e ? tiff_values(*e) : std::vector<uint32_t>{};
}

// The type numbers are TIFF's own: 1 byte, 2 text, 3 short, 4 long, 5 rational, 7 undefined, 10
// signed rational. A count is in units of the type, so a rational with count 2 takes 16 bytes.
struct entry_shape {
    uint16_t tag;
    uint16_t type;
    uint32_t count;  // 0: the length of a text + 1, checked separately
};

// Tags ascend, as TIFF requires of a directory. Text counts include the closing NUL and follow
// from sample_headers and the default reel name: "Canon" gives 6, and "/clip07.KRX" gives 12.
// Changing those strings means changing these counts.
const entry_shape ifd0_shape[] = {
    {254, 4, 1},    {256, 4, 1},    {257, 4, 1},    {258, 3, 1},    {259, 3, 1},    {262, 3, 1},
    {266, 3, 1},    {271, 2, 6},    {272, 2, 22},   {273, 4, 1},    {274, 3, 1},    {277, 3, 1},
    {278, 3, 1},    {279, 4, 1},    {284, 3, 1},    {305, 2, 6},    {306, 2, 20},   {33421, 3, 2},
    {33422, 1, 4},  {34665, 4, 1},  {50706, 1, 4},  {50708, 2, 22}, {50714, 4, 1},  {50717, 4, 1},
    {50718, 5, 2},  {50719, 3, 2},  {50720, 3, 2},  {50721, 10, 9}, {50722, 10, 9}, {50728, 5, 3},
    {50730, 10, 1}, {50778, 3, 1},  {50779, 3, 1},  {50829, 4, 4},  {50964, 10, 9}, {50965, 10, 9},
    {51043, 1, 8},  {51044, 10, 1}, {51081, 2, 12}, {51109, 10, 1},
};
// The last count is the 16 characters of the sample lens name plus its NUL.
const entry_shape exif_shape[] = {
    {33434, 5, 1}, {33437, 5, 1}, {34855, 3, 1}, {34864, 3, 1}, {36864, 7, 4}, {37382, 5, 1},
    {37386, 5, 1}, {41486, 5, 1}, {41487, 5, 1}, {41488, 3, 1}, {42036, 2, 17},
};

TEST(DngHeader, LayoutEntryOrderTypesAndCounts) {
    parsed_dng d = build(sample_headers());
    // "II" marks little-endian order, 0x2A is TIFF's fixed number 42, and the last four bytes
    // point to the first directory at offset 8.
    const uint8_t tiff_header[8] = {0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0};
    EXPECT_EQ(memcmp(d.bytes.data(), tiff_header, 8), 0);
    // The sizes are asserted, not just expected, because the loops below index the entries up to
    // these numbers.
    ASSERT_EQ(d.ifd0.entries.size(), 40u);
    ASSERT_EQ(d.exif.entries.size(), 11u);
    // A next offset of 0 ends the chain. The EXIF directory is reached through tag 34665 and not
    // as a successor of IFD0.
    EXPECT_EQ(d.ifd0.next, 0u);
    EXPECT_EQ(d.exif.next, 0u);
    for (size_t i = 0; i < 40; i++) {
        SCOPED_TRACE("IFD0 entry " + std::to_string(i));
        EXPECT_EQ(d.ifd0.entries[i].tag, ifd0_shape[i].tag);
        EXPECT_EQ(d.ifd0.entries[i].type, ifd0_shape[i].type);
        EXPECT_EQ(d.ifd0.entries[i].count, ifd0_shape[i].count);
    }
    for (size_t i = 0; i < 11; i++) {
        SCOPED_TRACE("EXIF entry " + std::to_string(i));
        EXPECT_EQ(d.exif.entries[i].tag, exif_shape[i].tag);
        EXPECT_EQ(d.exif.entries[i].type, exif_shape[i].type);
        EXPECT_EQ(d.exif.entries[i].count, exif_shape[i].count);
    }
}

TEST(DngHeader, LongValuesFillTheDataAreaInEntryOrder) {
    parsed_dng d = build(sample_headers());
    // Every value longer than 4 bytes follows the previous one at the next
    // even offset, from 632 on, IFD0 first then the EXIF IFD.
    uint32_t cursor = 632;
    // Collects the tags in the order their values were placed, so the list below also catches a
    // value that turned inline or moved out of line.
    std::vector<uint16_t> placed;
    for (const tiff_read_ifd* ifd : {&d.ifd0, &d.exif})
        for (const tiff_read_entry& e : ifd->entries) {
            // Values of up to 4 bytes sit in the entry itself and take no room in the data area.
            if (e.inline_value) continue;
            EXPECT_EQ(e.value_offset, cursor) << "tag " << e.tag;
            cursor += static_cast<uint32_t>(e.bytes.size());
            // Rounds an odd end up to the next even offset. In the sample only the lens name has
            // an odd length: it starts at 1144, its 17 bytes end at 1161, and the cursor moves on
            // to 1162.
            cursor += cursor & 1;
            placed.push_back(e.tag);
        }
    const std::vector<uint16_t> expected = {271,   272,   305,   306,   50708, 50718, 50721, 50722, 50728,
                                            50730, 50829, 50964, 50965, 51043, 51044, 51081, 51109, 33434,
                                            33437, 37382, 37386, 41486, 41487, 42036};
    EXPECT_EQ(placed, expected);
    // Nothing written past the data area (the 0xEE fill must be gone too).
    for (size_t i = 628; i < 632; i++) EXPECT_EQ(d.bytes[i], 0) << i;
    // ASSERT stops at the first stray byte; EXPECT could report one failure for each of the tens
    // of thousands of bytes that remain.
    for (size_t i = cursor; i < d.bytes.size(); i++) ASSERT_EQ(d.bytes[i], 0) << i;
}

TEST(DngHeader, ValuesFromTheBlocks) {
    parsed_dng d = build(sample_headers());
    // Each expected list is what values() returns, so a rational appears as two numbers. Bits per
    // sample is 16 although the recording has 14, because the header describes the rendered
    // samples: 1920 * 1080 * 2 = 4147200 bytes, starting at 65536, right behind the header. The
    // shutter of 20000 us is reduced to 1/50, while the baseline exposure 8948/10000 is kept as
    // stored.
    struct {
        const tiff_read_ifd* ifd;
        uint16_t tag;
        std::vector<uint32_t> expected;
    } cases[] = {
        {&d.ifd0, 254, {0}},
        {&d.ifd0, 256, {1920}},
        {&d.ifd0, 257, {1080}},
        {&d.ifd0, 258, {16}},
        {&d.ifd0, 259, {1}},
        {&d.ifd0, 262, {32803}},
        {&d.ifd0, 273, {65536}},
        {&d.ifd0, 278, {1080}},
        {&d.ifd0, 279, {1920 * 1080 * 2}},
        {&d.ifd0, 33421, {2, 2}},
        {&d.ifd0, 33422, {0, 1, 1, 2}},
        {&d.ifd0, 34665, {494}},
        {&d.ifd0, 50706, {1, 4, 0, 0}},
        {&d.ifd0, 50714, {2048}},
        {&d.ifd0, 50717, {15000}},
        {&d.ifd0, 50719, {8, 2}},
        {&d.ifd0, 50720, {1920, 1080}},
        {&d.ifd0, 50730, {8948, 10000}},
        {&d.ifd0, 50778, {17}},
        {&d.ifd0, 50779, {21}},
        {&d.ifd0, 50829, {0, 0, 1080, 1920}},
        {&d.ifd0, 51044, {25000, 1000}},
        {&d.ifd0, 51109, {0, 1}},
        {&d.exif, 33434, {1, 50}},
        {&d.exif, 33437, {280, 100}},
        {&d.exif, 34855, {800}},
        {&d.exif, 34864, {3}},
        {&d.exif, 37382, {300, 1}},
        {&d.exif, 37386, {35, 1}},
        {&d.exif, 41488, {2}},
    };
    for (const auto& c : cases) EXPECT_EQ(values(*c.ifd, c.tag), c.expected) << "tag " << c.tag;

    // The make is the first word of the camera name, while the model and tag 50708 carry the whole
    // name.
    EXPECT_EQ(tiff_text(*d.ifd0.find(271)), "Canon");
    EXPECT_EQ(tiff_text(*d.ifd0.find(272)), "Canon EOS 5D Mark III");
    EXPECT_EQ(tiff_text(*d.ifd0.find(305)), "KRXFS");
    EXPECT_EQ(tiff_text(*d.ifd0.find(50708)), "Canon EOS 5D Mark III");
    EXPECT_EQ(tiff_text(*d.ifd0.find(51081)), "/clip07.KRX");
    EXPECT_EQ(tiff_text(*d.exif.find(42036)), "EF24-70mm f/2.8L");
    // This value is four characters of type undefined without a closing NUL, so the string is
    // built from the exact byte range.
    EXPECT_EQ(std::string(d.exif.find(36864)->bytes.begin(), d.exif.find(36864)->bytes.end()), "0230");
    // The matrix holds negative coefficients and must be read as signed numbers: -1413 over 10000
    // is -0.1413.
    std::vector<int32_t> cm1 = tiff_signed_values(*d.ifd0.find(50721));
    std::vector<int32_t> cm1_expected = {7234, 10000, -1413, 10000, -600,  10000, -3631, 10000, 11150,
                                         10000, 2850, 10000, -382,  10000, 1335,  10000, 6437,  10000};
    EXPECT_EQ(cm1, cm1_expected);
    EXPECT_EQ(tiff_signed_values(*d.ifd0.find(50965))[0], 7637);
}

TEST(DngHeader, FocalPlaneAndDefaultScale) {
    // An area narrower than 2000 triples the x denominator: 1461 * 3 = 4383. The y denominator is
    // tripled as well for 1080 rows (972 * 3 = 2916) but multiplied by 5 for 690 rows (972 * 5 =
    // 4860). Rows are then spaced 5/3 as far apart as columns, which the default scale {1, 1, 5,
    // 3} evens out. The 2000 x 2000 area on a 1920 x 1080 frame keeps 1461 and 972, because the
    // choice is made before the area is reset to the frame.
    struct {
        const char* name;
        const char* camera;
        uint16_t width, height;
        int32_t top, left, bottom, right;
        std::vector<uint32_t> x, y, scale;
    } cases[] = {
        {"1080p below 2000 wide", "Canon EOS 5D Mark III", 1920, 1080, 0, 0, 1080, 1920,
         {5760000, 4383}, {3840000, 2916}, {1, 1, 1, 1}},
        {"wide and low", "Canon EOS 5D Mark III", 1920, 690, 0, 0, 690, 1920,
         {5760000, 4383}, {3840000, 4860}, {1, 1, 5, 3}},
        {"wide but taller than 720", "Canon EOS 5D Mark III", 2000, 800, 0, 0, 800, 2000,
         {5760000, 1461}, {3840000, 972}, {1, 1, 1, 1}},
        {"2000 wide keeps the row", "Canon EOS 7D", 2000, 1200, 0, 0, 1200, 2000,
         {5184000, 907}, {3456000, 595}, {1, 1, 1, 1}},
        {"area before the reset decides", "Canon EOS 5D Mark III", 1920, 1080, 0, 0, 2000, 2000,
         {5760000, 1461}, {3840000, 972}, {1, 1, 1, 1}},
        {"unknown camera uses the first row", "Acme Cam", 1920, 1080, 0, 0, 1080, 1920,
         {5760000, 4383}, {3840000, 2916}, {1, 1, 1, 1}},
        {"500D has its own focal row", "Canon EOS 500D", 1920, 1080, 0, 0, 1080, 1920,
         {4752000, 2682}, {3168000, 1779}, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame_headers h = sample_headers();
        // Cleared first, so that a shorter name does not leave the tail of the sample name behind
        // its NUL.
        memset(h.idnt.camera_name, 0, sizeof h.idnt.camera_name);
        strcpy(h.idnt.camera_name, c.camera);
        h.rawi.frame_width = c.width;
        h.rawi.frame_height = c.height;
        // The four edges are set together with the frame size; edges left from the sample would
        // exceed a smaller frame and be reset.
        h.rawi.active_top = c.top;
        h.rawi.active_left = c.left;
        h.rawi.active_bottom = c.bottom;
        h.rawi.active_right = c.right;
        parsed_dng d = build(h);
        EXPECT_EQ(values(d.exif, 41486), c.x);
        EXPECT_EQ(values(d.exif, 41487), c.y);
        EXPECT_EQ(values(d.ifd0, 50718), c.scale);
    }
}

TEST(DngHeader, ActiveAreaOutsideTheFrameIsResetInTheCallersRecord) {
    frame_headers h = sample_headers();
    h.rawi.active_bottom = 2000;
    h.rawi.active_right = 2000;
    std::vector<uint8_t> out(DNG_HEADER_BYTES);
    const frame_headers unchanged = h;
    // build works on its own copy, so the record passed in keeps its 2000. Only the direct call
    // below, which takes the record by reference, shows the reset to the caller.
    parsed_dng d = build(unchanged);
    EXPECT_EQ(unchanged.rawi.active_right, 2000);

    build_dng_header(h, out.data(), out.size(), "/r", 0);
    EXPECT_EQ(h.rawi.active_top, 0);
    EXPECT_EQ(h.rawi.active_left, 0);
    EXPECT_EQ(h.rawi.active_bottom, 1080);
    EXPECT_EQ(h.rawi.active_right, 1920);
    // The header must carry the area after the reset, not the 2000 x 2000 it was given: edges as
    // top, left, bottom, right, and the crop size as width, height.
    EXPECT_EQ(values(d.ifd0, 50829), (std::vector<uint32_t>{0, 0, 1080, 1920}));
    EXPECT_EQ(values(d.ifd0, 50720), (std::vector<uint32_t>{1920, 1080}));
}

TEST(DngHeader, FrameRateAndTimeCode) {
    struct {
        const char* name;
        // 0 leaves the recording's own rate in force; a positive setting replaces it.
        double fps_setting;
        uint32_t numerator, denominator, frame;
        // A setting close to an NTSC rate becomes the exact fraction: 29.97 and 29.9701 both give
        // 30000/1001. One further off is stored in thousandths, so 29.96 gives 29960/1000.
        std::vector<uint32_t> rate;
        // The first four bytes are frames, seconds, minutes and hours, each as two decimal digits
        // in hex. Frame 91532 at 25 is 3661 s and 7 frames, so 01:01:01 and 07. With drop frame,
        // frame 1800 is the first of minute 1 and is numbered 2, which with the 0x40 flag gives
        // 0x42. Frame 4294967295 at 25 is 171798691 s and 20 frames; whole days removed, 35491 s
        // remain, which is 09:51:31. A rate with a zero numerator or denominator gives eight zero
        // bytes.
        std::vector<uint32_t> code;
    } cases[] = {
        {"setting overrides", 23.98, 25000, 1000, 0, {23980, 1000}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"24000/1001 is not drop frame", 0, 24000, 1001, 0, {24000, 1001}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"frame 100 at 25", 0, 25000, 1000, 100, {25000, 1000}, {0x00, 0x04, 0x00, 0x00, 0, 0, 0, 0}},
        {"25/1 is not drop frame", 0, 25, 1, 100, {25, 1}, {0x00, 0x04, 0x00, 0x00, 0, 0, 0, 0}},
        {"one hour at 25", 0, 25000, 1000, 90000 + 25 * 61 + 7, {25000, 1000}, {0x07, 0x01, 0x01, 0x01, 0, 0, 0, 0}},
        {"frames of a second", 0, 25000, 1000, 24, {25000, 1000}, {0x24, 0x00, 0x00, 0x00, 0, 0, 0, 0}},
        // 23.976 counts 24 frames to the second, forward only.
        {"23.976 frame 23", 0, 24000, 1001, 23, {24000, 1001}, {0x23, 0x00, 0x00, 0x00, 0, 0, 0, 0}},
        {"23.976 frame 24", 0, 24000, 1001, 24, {24000, 1001}, {0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0}},
        {"23.976 frame 47", 0, 24000, 1001, 47, {24000, 1001}, {0x23, 0x01, 0x00, 0x00, 0, 0, 0, 0}},
        {"23.976 frame 1000", 0, 24000, 1001, 1000, {24000, 1001}, {0x16, 0x41, 0x00, 0x00, 0, 0, 0, 0}},
        {"23.976 setting frame 1000", 23.976, 25000, 1000, 1000, {24000, 1001}, {0x16, 0x41, 0x00, 0x00, 0, 0, 0, 0}},
        {"23.976 past the hour", 23.976, 25000, 1000, 100000, {24000, 1001}, {0x16, 0x26, 0x09, 0x01, 0, 0, 0, 0}},
        // 29.97 drop frame: frames 0 and 1 skipped at each minute but every tenth; flag 0x40.
        {"29.97 DF frame 1799", 0, 30000, 1001, 1799, {30000, 1001}, {0x69, 0x59, 0x00, 0x00, 0, 0, 0, 0}},
        {"29.97 DF frame 1800", 0, 30000, 1001, 1800, {30000, 1001}, {0x42, 0x00, 0x01, 0x00, 0, 0, 0, 0}},
        {"29.97 DF frame 3598", 0, 30000, 1001, 3598, {30000, 1001}, {0x42, 0x00, 0x02, 0x00, 0, 0, 0, 0}},
        {"29.97 DF tenth minute", 0, 30000, 1001, 17982, {30000, 1001}, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0}},
        {"29.97 DF past the hour", 0, 30000, 1001, 107892 + 1800, {30000, 1001}, {0x42, 0x00, 0x01, 0x01, 0, 0, 0, 0}},
        {"29.97 setting is NTSC drop frame", 29.97, 25000, 1000, 1800, {30000, 1001}, {0x42, 0x00, 0x01, 0x00, 0, 0, 0, 0}},
        {"29.9701 setting is NTSC", 29.9701, 25000, 1000, 1800, {30000, 1001}, {0x42, 0x00, 0x01, 0x00, 0, 0, 0, 0}},
        {"29.96 setting is its own rate", 29.96, 25000, 1000, 1800, {29960, 1000}, {0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0}},
        {"59.94 setting counts NTSC pairs", 59.94, 25000, 1000, 3601, {60000, 1001}, {0x42, 0x80, 0x01, 0x00, 0, 0, 0, 0}},
        {"30 fps", 0, 30, 1, 1800 + 29, {30, 1}, {0x29, 0x00, 0x01, 0x00, 0, 0, 0, 0}},
        // Above 30 fps an address per frame pair, the second with the pair flag.
        {"59.94 frame 70", 0, 60000, 1001, 70, {60000, 1001}, {0x45, 0x01, 0x00, 0x00, 0, 0, 0, 0}},
        {"59.94 frame 71", 0, 60000, 1001, 71, {60000, 1001}, {0x45, 0x81, 0x00, 0x00, 0, 0, 0, 0}},
        // A day has 24 hours: the code starts again at 00:00:00:00.
        {"23 hours at 25", 0, 25000, 1000, 90000 * 23, {25000, 1000}, {0x00, 0x00, 0x00, 0x23, 0, 0, 0, 0}},
        {"24 hours at 25", 0, 25000, 1000, 90000 * 24, {25000, 1000}, {0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0}},
        {"25 hours at 25", 0, 25000, 1000, 90000 * 25 + 25 * 61 + 7, {25000, 1000},
         {0x07, 0x01, 0x01, 0x01, 0, 0, 0, 0}},
        {"29.97 DF after 24 hours", 0, 30000, 1001, 107892 * 24, {30000, 1001}, {0x40, 0x00, 0x00, 0x00, 0, 0, 0, 0}},
        {"50 fps after 24 hours", 0, 50, 1, 50 * 3600 * 24 + 50 * 2 + 3, {50, 1}, {0x01, 0x02, 0x00, 0x80, 0, 0, 0, 0}},
        {"the last frame number at 25", 0, 25000, 1000, 4294967295u, {25000, 1000},
         {0x20, 0x31, 0x51, 0x09, 0, 0, 0, 0}},
        {"no rate at all", 0, 30, 0, 1234, {30, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"zero rate", 0, 0, 1000, 1234, {0, 1000}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame_headers h = sample_headers();
        h.krxi.fps_numerator = c.numerator;
        h.krxi.fps_denominator = c.denominator;
        h.vidf.frame_number = c.frame;
        // The setting is passed beside the block's rate, so a case can show which of the two
        // decides.
        parsed_dng d = build(h, "/r", c.fps_setting);
        EXPECT_EQ(values(d.ifd0, 51044), c.rate);
        EXPECT_EQ(values(d.ifd0, 51043), c.code);
    }
}

TEST(DngHeader, ExposureTimeIsTheExactReducedFraction) {
    // The fraction is shutter_us over 1000000 divided by the common factor: 250 gives 1/4000 and
    // 2500000 gives 5/2. 41667 and 33333 share no factor with a million and stay as they are, not
    // rounded to a nominal 1/24 or 1/30. A shutter of 0 must still have a denominator other than
    // 0.
    struct {
        uint64_t shutter_us;
        std::vector<uint32_t> expected;
    } cases[] = {
        {250, {1, 4000}},   {125, {1, 8000}},       {41667, {41667, 1000000}}, {1000000, {1, 1}},
        {2500000, {5, 2}},  {0, {0, 1}},            {33333, {33333, 1000000}}, {40000, {1, 25}},
    };
    for (const auto& c : cases) {
        frame_headers h = sample_headers();
        h.expo.shutter_us = c.shutter_us;
        EXPECT_EQ(values(build(h).exif, 33434), c.expected) << c.shutter_us << " us";
    }
}

TEST(DngHeader, TimeCodesAtEveryRateRunForwardAndNeverRepeat) {
    // Above 30 fps several frames share one address. At 50, frame 49 is the second of pair 24 and
    // carries its flag in the hours byte; at 48 and 60 the flag sits in the seconds byte. At 120,
    // frame 239 is 1 s and 119 frames, and 119 = 29 * 4 + 3, so the address is frame 29 and the
    // fifth byte holds 3.
    struct {
        uint32_t numerator, denominator;
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> codes;  // frame, expected bytes
    } rates[] = {
        {24000, 1001, {{23, {0x23, 0, 0, 0, 0, 0, 0, 0}}, {24, {0x00, 0x01, 0, 0, 0, 0, 0, 0}}}},
        {24, 1, {{1440, {0x00, 0x00, 0x01, 0, 0, 0, 0, 0}}}},
        {25, 1, {{49, {0x24, 0x01, 0, 0, 0, 0, 0, 0}}}},
        {30000, 1001, {{1800, {0x42, 0x00, 0x01, 0, 0, 0, 0, 0}}}},
        {30, 1, {{1799, {0x29, 0x59, 0, 0, 0, 0, 0, 0}}}},
        {48, 1, {{47, {0x23, 0x80, 0, 0, 0, 0, 0, 0}}, {48, {0x00, 0x01, 0, 0, 0, 0, 0, 0}}}},
        {50, 1,
         {{49, {0x24, 0x00, 0, 0x80, 0, 0, 0, 0}}, {50, {0x00, 0x01, 0, 0, 0, 0, 0, 0}},
          {99, {0x24, 0x01, 0, 0x80, 0, 0, 0, 0}}}},
        {60000, 1001,
         {{3599, {0x69, 0xD9, 0, 0, 0, 0, 0, 0}}, {3600, {0x42, 0x00, 0x01, 0, 0, 0, 0, 0}},
          {35964, {0x40, 0x00, 0x10, 0, 0, 0, 0, 0}}}},
        {60, 1, {{119, {0x29, 0x81, 0, 0, 0, 0, 0, 0}}, {120, {0x00, 0x02, 0, 0, 0, 0, 0, 0}}}},
        {120, 1,
         {{120, {0x00, 0x01, 0, 0, 0, 0, 0, 0}}, {239, {0x29, 0x81, 0, 0, 3, 0, 0, 0}},
          {238, {0x29, 0x01, 0, 0, 2, 0, 0, 0}}}},
    };
    for (const auto& r : rates) {
        SCOPED_TRACE(std::to_string(r.numerator) + "/" + std::to_string(r.denominator));
        frame_headers h = sample_headers();
        h.krxi.fps_numerator = r.numerator;
        h.krxi.fps_denominator = r.denominator;
        for (const auto& c : r.codes) {
            h.vidf.frame_number = c.first;
            EXPECT_EQ(values(build(h).ifd0, 51043), c.second) << "frame " << c.first;
        }
        // Past the first minute, a tenth minute and the first hour: each code comes after the one before.
        const uint32_t per_second = (r.numerator + r.denominator - 1) / r.denominator;
        // At 25 fps the windows cover frames 0 to 1524, 14900 to 15099 and 89900 to 90099, so they
        // pass the changes at 1500, 15000 and 90000 without building a header for each frame in
        // between.
        const uint32_t starts[] = {0, per_second * 600 - 100, per_second * 3600 - 100};
        const uint32_t lengths[] = {per_second * 61, 200, 200};
        // Shared by the three windows of a rate, so a code repeated in a later window is found
        // too, and emptied for the next rate.
        std::set<std::vector<uint32_t>> seen;
        for (int w = 0; w < 3; w++) {
            uint64_t before = 0;
            for (uint32_t n = starts[w]; n < starts[w] + lengths[w]; n++) {
                h.vidf.frame_number = n;
                const std::vector<uint32_t> b = values(build(h).ifd0, 51043);
                // Asserted because the bytes are indexed below.
                ASSERT_EQ(b.size(), 8u);
                // The mask removes flag bits that share a byte with the tens digit. 0x69 with mask
                // 3 gives (6 & 3) * 10 + 9 = 29, and 0xD9 with mask 7 gives 59. Frames and hours
                // need only two bits for their tens, seconds and minutes three.
                auto digits = [](uint32_t v, uint32_t tens_mask) { return (v >> 4 & tens_mask) * 10 + (v & 15); };
                // Turns the address into one growing number. The factor 40 only has to exceed the
                // highest frame number in a second, which is 29, so that a later second outranks
                // any frame of the one before.
                const uint64_t address = ((digits(b[3], 3) * 60 + digits(b[2], 7)) * 60 + digits(b[1], 7)) * 40 +
                                         digits(b[0], 3);
                // The pair flag is looked for in both bytes that can hold it, since its place
                // depends on the rate.
                const bool flag = (b[1] | b[3]) & 0x80;
                // Within one address the fifth byte ranks above the flag. At 50 fps frames 48 and
                // 49 share address 24 and differ only in the flag, so 49 comes out one higher.
                const uint64_t order = (address * 256 + b[4]) * 2 + flag;
                // The first frame of a window has no predecessor in it, so nothing is compared
                // there.
                if (n > starts[w]) {
                    ASSERT_GT(order, before) << "frame " << n;
                }
                before = order;
                // Up to 60 fps at most two frames share an address and the flag tells them apart,
                // so the fifth byte must stay 0. Only faster rates need it.
                if (r.numerator <= 60 * r.denominator) {
                    EXPECT_EQ(b[4], 0u) << "user bits at " << n;
                }
                // Compares whole codes, flags included, which the ordering check alone does not
                // do.
                EXPECT_TRUE(seen.insert(b).second) << "frame " << n << " repeats a code";
            }
        }
    }
}

TEST(DngHeader, DateStringFollowsTheCalendar) {
    // The date is the clock block's time plus the elapsed time, cut to whole seconds: 999999 us
    // does not advance it. Leap years follow the Gregorian rule, so February has 29 days in 2000
    // and 2016 but 28 in 2100. From 2016-01-01 a leap year's 366 days lead exactly to 2017-01-01.
    // A day of 0 counts back from the first of the month, so day 0 of March 2016 is February 29.
    struct {
        const char* name;
        uint16_t year, month, day, hour, minute, second;  // as the clock block holds them
        uint64_t elapsed_us;
        const char* expected;
    } cases[] = {
        {"15 s past midnight", 116, 0, 31, 23, 59, 50, 15000000, "2016:02:01 00:00:05"},
        {"same second", 116, 0, 31, 23, 59, 50, 999999, "2016:01:31 23:59:50"},
        {"one day and a minute", 116, 0, 31, 23, 59, 50, (86400ull + 60) * 1000000, "2016:02:02 00:00:50"},
        {"into a new year", 116, 11, 31, 23, 59, 55, 8000000, "2017:01:01 00:00:03"},
        {"leap day", 116, 1, 28, 23, 59, 59, 1000000, "2016:02:29 00:00:00"},
        {"no leap day", 115, 1, 28, 23, 59, 59, 1000000, "2015:03:01 00:00:00"},
        {"no leap day in 2100", 200, 1, 28, 23, 0, 0, 3600000000ull, "2100:03:01 00:00:00"},
        {"leap day in 2000", 100, 1, 28, 23, 0, 0, 3600000000ull, "2000:02:29 00:00:00"},
        {"end of April", 116, 3, 30, 12, 0, 0, 12 * 3600000000ull, "2016:05:01 00:00:00"},
        {"a year of seconds", 116, 0, 1, 0, 0, 0, 366 * 86400000000ull, "2017:01:01 00:00:00"},
        {"a day 0 is the last of the month before", 116, 2, 0, 10, 0, 0, 0, "2016:02:29 10:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame_headers h = sample_headers();
        h.rtci.year = c.year;
        h.rtci.month = c.month;
        h.rtci.day = c.day;
        h.rtci.hour = c.hour;
        h.rtci.minute = c.minute;
        h.rtci.second = c.second;
        // The frame's timestamp is set relative to the clock block's, because only the difference
        // between the two enters the date.
        h.vidf.header.timestamp = h.rtci.header.timestamp + c.elapsed_us;
        parsed_dng d = build(h);
        EXPECT_EQ(tiff_text(*d.ifd0.find(306)), c.expected);
    }
}

// The value of the i-th rational, with i counting red, green and blue from 0.
double neutral(const std::vector<uint32_t>& v, int i) { return double(v[i * 2]) / double(v[i * 2 + 1]); }

TEST(DngHeader, AsShotNeutralForPresetsAndCustomGains) {
    frame_headers h = sample_headers();
    std::vector<uint32_t> daylight = values(build(h).ifd0, 50728);
    ASSERT_EQ(daylight.size(), 6u);
    // The neutral is the reciprocal of the channel's multiplier, stored as 1000000 over the
    // multiplier in millionths. For red, 1 / 2.083 = 0.480; for blue, 1 / 1.571 = 0.637; green is
    // exactly 1.
    EXPECT_EQ(daylight[0], 1000000u);
    EXPECT_NEAR(daylight[1] / 1e6, 2.083, 0.002);  // the red multiplier
    EXPECT_NEAR(daylight[5] / 1e6, 1.571, 0.002);  // the blue multiplier
    EXPECT_NEAR(neutral(daylight, 0), 0.480, 0.001);
    EXPECT_EQ(daylight[2], 1000000u);
    EXPECT_EQ(daylight[3], 1000000u);
    EXPECT_NEAR(neutral(daylight, 2), 0.637, 0.001);

    // Preset 0 with 5500 K and an unknown preset code both mean 5500 K.
    h.wbal.wb_preset = 0;
    h.wbal.color_temp = 5500;
    EXPECT_EQ(values(build(h).ifd0, 50728), daylight);
    h.wbal.wb_preset = 77;
    EXPECT_EQ(values(build(h).ifd0, 50728), daylight);

    // Tungsten is redder light: less red gain needed, so a larger red neutral.
    h.wbal.wb_preset = 3;
    std::vector<uint32_t> tungsten = values(build(h).ifd0, 50728);
    EXPECT_GT(neutral(tungsten, 0), neutral(daylight, 0));
    EXPECT_LT(neutral(tungsten, 2), neutral(daylight, 2));

    // Preset 6 takes the custom gains directly, each over the green gain: red is 2000/1024 and
    // green 1024/1024. The fractions are not reduced.
    h.wbal.wb_preset = 6;
    h.wbal.custom_gain_r = 2000;
    h.wbal.custom_gain_g = 1024;
    h.wbal.custom_gain_b = 1500;
    EXPECT_EQ(values(build(h).ifd0, 50728), (std::vector<uint32_t>{2000, 1024, 1024, 1024, 1500, 1024}));

    // A colour temperature of 0 has no multipliers; the header stays readable.
    h.wbal.wb_preset = 0;
    h.wbal.color_temp = 0;
    std::vector<uint32_t> none = values(build(h).ifd0, 50728);
    // The odd positions are the denominators. A zero there would leave a reader dividing by zero.
    for (size_t i = 1; i < none.size(); i += 2) EXPECT_NE(none[i], 0u);
}

TEST(DngHeader, ShortAndFullLengthTexts) {
    frame_headers h = sample_headers();
    memset(h.idnt.camera_name, 0, sizeof h.idnt.camera_name);
    // Three characters and the NUL are 4 bytes, just enough to fit in the entry. With no space in
    // the name, make and model are the same text.
    strcpy(h.idnt.camera_name, "Foo");
    parsed_dng d = build(h);
    const tiff_read_entry* make = d.ifd0.find(271);
    EXPECT_TRUE(make->inline_value);
    EXPECT_EQ(make->count, 4u);
    EXPECT_EQ(tiff_text(*make), "Foo");
    EXPECT_TRUE(d.ifd0.find(272)->inline_value);
    EXPECT_EQ(d.ifd0.find(305)->value_offset, 632u);  // Software is the first long value

    // Texts filling their whole field end at the field.
    memset(h.idnt.camera_name, 'A', sizeof h.idnt.camera_name);
    h.idnt.camera_model = 0x41414141;
    memset(h.lens.lens_name, 'L', sizeof h.lens.lens_name);
    memset(h.lens.unused_64, 'X', sizeof h.lens.unused_64);
    d = build(h);
    EXPECT_EQ(tiff_text(*d.ifd0.find(272)), std::string(32, 'A'));
    // The stored text still gets its closing NUL: 32 characters plus 1.
    EXPECT_EQ(d.ifd0.find(272)->count, 33u);
    EXPECT_EQ(tiff_text(*d.ifd0.find(271)), std::string(32, 'A'));
    EXPECT_EQ(tiff_text(*d.exif.find(42036)), std::string(32, 'L'));

    // An empty block gives empty texts.
    frame_headers empty;
    memset(&empty, 0, sizeof empty);
    d = build(empty);
    // An empty text is still one byte, the NUL alone.
    EXPECT_EQ(d.ifd0.find(271)->count, 1u);
    // The aperture keeps its fixed denominator of 100 even when it is 0.
    EXPECT_EQ(values(d.exif, 33437), (std::vector<uint32_t>{0, 100}));
    EXPECT_EQ(values(d.ifd0, 50714), (std::vector<uint32_t>{0}));
}

TEST(DngHeader, ReelNameLongerThanTheHeaderStaysInside) {
    // Longer than the whole 65536-byte header, so the text has to be cut.
    std::string reel(70000, 'r');
    parsed_dng d = build(sample_headers(), reel);
    const tiff_read_entry* e = d.ifd0.find(51081);
    ASSERT_NE(e, nullptr);
    // Widened to 64 bits so that a huge offset or count cannot wrap round and pass.
    EXPECT_LE(uint64_t(e->value_offset) + e->count, DNG_HEADER_BYTES);
    // Even a cut text ends in a NUL, which its count includes.
    EXPECT_EQ(d.bytes[e->value_offset + e->count - 1], 0);
    // The EXIF values after it still have room.
    EXPECT_EQ(values(d.exif, 33437), (std::vector<uint32_t>{280, 100}));
}

TEST(DngHeader, ExposureFieldsAndBaselineExposure) {
    frame_headers h = sample_headers();
    h.expo.shutter_us = 0x100000000ull + 41667;  // only the low 32 bits count
    h.expo.iso = 0x00010640;                      // the whole value goes into the field
    h.rawi.baseline_ev_den = 0;
    parsed_dng d = build(h);
    EXPECT_EQ(values(d.exif, 33434), (std::vector<uint32_t>{41667, 1000000}));
    // The entry is declared as a short, so reading it by type would give 0x0640, which is 1600.
    // The raw four-byte field is examined to see the upper bits as well.
    EXPECT_EQ(d.exif.find(34855)->value_field, 0x00010640u);
    // A denominator of 0 is replaced by the fraction 0/1, whatever the numerator was.
    EXPECT_EQ(values(d.ifd0, 50730), (std::vector<uint32_t>{0, 1}));

    h.expo.shutter_us = 0xFFFFFFFFull - 4999;  // -5000 us as a signed number
    h.rawi.baseline_ev_num = -2147483647 - 1;
    h.rawi.baseline_ev_den = 10000;
    d = build(h);
    // -5000 over 1000000 is reduced by 5000 to -1/200, the sign staying in the numerator.
    EXPECT_EQ(tiff_signed_values(*d.exif.find(33434)), (std::vector<int32_t>{-1, 200}));
    // The smallest 32-bit number cannot be negated in 32 bits, so it has to pass through
    // unchanged.
    EXPECT_EQ(tiff_signed_values(*d.ifd0.find(50730))[0], -2147483647 - 1);
}

TEST(DngHeader, CopiesOnlyTheRequestedLength) {
    frame_headers h = sample_headers();
    std::vector<uint8_t> full(DNG_HEADER_BYTES);
    build_dng_header(h, full.data(), full.size(), "/r", 0);
    // Only 100 of the 200 bytes are requested; the 0xEE behind them reveals a write past the
    // requested length.
    std::vector<uint8_t> part(200, 0xEE);
    EXPECT_EQ(build_dng_header(h, part.data(), 100, "/r", 0), 100u);
    EXPECT_EQ(memcmp(part.data(), full.data(), 100), 0);
    EXPECT_EQ(part[100], 0xEE);
    // A length of 0 copies nothing and returns 0.
    EXPECT_EQ(build_dng_header(h, part.data() + 150, 0, "/r", 0), 0u);
    EXPECT_EQ(part[150], 0xEE);
    std::vector<uint8_t> more(DNG_HEADER_BYTES + 10, 0xEE);
    // A larger buffer gets one header and no padding: the return value is the header's size, and
    // the byte after it keeps its fill.
    EXPECT_EQ(build_dng_header(h, more.data(), more.size(), "/r", 0), DNG_HEADER_BYTES);
    EXPECT_EQ(more[DNG_HEADER_BYTES], 0xEE);
}

TEST(DngHeader, RandomRecordsGiveReadableHeaders) {
    // Whatever a recording's blocks hold, the header stays a well-formed
    // directory inside its 64 KiB (run under the sanitizers this also
    // catches undefined conversions).
    std::mt19937 rng(20260101);
    // Settings that cannot be a real rate: negative, tiny, huge, not a number and infinite. The 0
    // leaves the choice to the random rate in the block.
    const double fps_settings[] = {0, -1, 23.976, 1e-9, 1e12, NAN, INFINITY};
    for (int round = 0; round < 3000; round++) {
        frame_headers h;
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&h);
        // Random bytes also make texts without a NUL, impossible dates and extreme levels. The
        // fixed seed repeats the same records in each run, so a failing round can be reproduced.
        for (size_t i = 0; i < sizeof h; i++) bytes[i] = static_cast<uint8_t>(rng());
        // Random bytes would hardly ever spell a known camera or a valid preset, so some rounds
        // set them to reach those paths as well.
        if (round % 3 == 0) strcpy(h.idnt.camera_name, "Canon EOS 7D");
        if (round % 5 == 0) h.wbal.wb_preset = rng() % 10;
        // These are also the rounds that use the setting 0, since fps_settings is indexed by round
        // % 7. The small denominator, 0 included, is therefore the one the writer really works
        // with.
        if (round % 7 == 0) h.krxi.fps_denominator = rng() % 3;
        std::vector<uint8_t> out(DNG_HEADER_BYTES);
        // Lengths run from 0 to 299, so empty names occur as well as names too long to fit in an
        // entry.
        std::string reel(rng() % 300, 'r');
        ASSERT_EQ(build_dng_header(h, out.data(), out.size(), reel, fps_settings[round % 7]), DNG_HEADER_BYTES);
        tiff_read_ifd ifd0, exif;
        std::string error;
        ASSERT_TRUE(read_tiff_ifd(out.data(), out.size(), 8, &ifd0, &error)) << error;
        ASSERT_TRUE(read_tiff_ifd(out.data(), out.size(), 494, &exif, &error)) << error;
        // The number of entries must not depend on the content, because the offset 494 of the EXIF
        // directory rests on it.
        ASSERT_EQ(ifd0.entries.size(), 40u);
        ASSERT_EQ(exif.entries.size(), 11u);
    }
}

}  // namespace
