// Block records of the KRX container: fixed-size copies of the blocks the
// system interprets. Every record starts with the 16-byte common header and
// keeps the field offsets of the file, so a capped copy of a block (the first
// min(block_size, record size) bytes) fills the record directly.
// All integers are little-endian in the file; the host is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// Four-character block type as the 32-bit value it has in the file.
constexpr uint32_t block_type_id(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 |
           uint32_t(uint8_t(t[2])) << 16 | uint32_t(uint8_t(t[3])) << 24;
}

constexpr uint32_t KRX_TYPE_KRXI = block_type_id("KRXI");
constexpr uint32_t KRX_TYPE_VIDF = block_type_id("VIDF");
constexpr uint32_t KRX_TYPE_AUDF = block_type_id("AUDF");
constexpr uint32_t KRX_TYPE_RAWI = block_type_id("RAWI");
constexpr uint32_t KRX_TYPE_WAVI = block_type_id("WAVI");
constexpr uint32_t KRX_TYPE_EXPO = block_type_id("EXPO");
constexpr uint32_t KRX_TYPE_LENS = block_type_id("LENS");
constexpr uint32_t KRX_TYPE_RTCI = block_type_id("RTCI");
constexpr uint32_t KRX_TYPE_IDNT = block_type_id("IDNT");
constexpr uint32_t KRX_TYPE_WBAL = block_type_id("WBAL");
constexpr uint32_t KRX_TYPE_DEBG = block_type_id("DEBG");
constexpr uint32_t KRX_TYPE_XREF = block_type_id("XREF");
constexpr uint32_t KRX_TYPE_NULL = block_type_id("NULL");

// A block is valid for scanning only with a size in this range.
constexpr uint32_t KRX_MIN_BLOCK_SIZE = 16;
constexpr uint32_t KRX_MAX_BLOCK_SIZE = 0x40000000;

// video_coding bits of KRXI
constexpr uint16_t KRX_CODING_LZMA = 0x80;
constexpr uint16_t KRX_CODING_LJPEG = 0x100;

// XREF entry kinds
constexpr uint8_t KRX_KIND_OTHER = 0;
constexpr uint8_t KRX_KIND_VIDF = 1;
constexpr uint8_t KRX_KIND_AUDF = 2;

#pragma pack(push, 1)

struct krx_block_header {
    uint32_t block_type;
    uint32_t block_size;
    uint64_t timestamp;
};

struct krxi_block {
    uint32_t block_type;
    uint32_t block_size;
    uint8_t unused_8[8];  // no timestamp in a file header
    uint64_t recording_id;
    uint16_t file_index;
    uint8_t unused_26[6];
    uint16_t video_coding;
    uint16_t audio_coding;
    uint32_t video_frame_count;
    uint32_t audio_frame_count;
    uint32_t fps_numerator;
    uint32_t fps_denominator;
};

struct vidf_block {
    krx_block_header header;
    uint32_t frame_number;
    uint8_t unused_20[4];
    uint16_t window_x;
    uint16_t window_y;
    uint32_t payload_gap;
};

struct audf_block {
    krx_block_header header;
    uint8_t unused_16[4];
    uint32_t payload_gap;
};

struct rawi_block {
    krx_block_header header;
    uint16_t frame_width;
    uint16_t frame_height;
    uint8_t unused_20[8];
    int32_t raw_height;
    int32_t raw_width;
    uint8_t unused_36[4];
    int32_t sensor_frame_bytes;
    int32_t bits_per_pixel;
    int32_t black_level;
    int32_t white_level;
    int32_t crop_x;
    int32_t crop_y;
    int32_t crop_width;
    int32_t crop_height;
    int32_t active_top;
    int32_t active_left;
    int32_t active_bottom;
    int32_t active_right;
    int32_t baseline_ev_num;
    int32_t baseline_ev_den;
    int32_t raw_words[21];  // rest of the raw description, carried unchanged
};

struct wavi_block {
    krx_block_header header;
    uint8_t unused_16[2];
    uint16_t channels;
    uint32_t sampling_rate;
    uint32_t bytes_per_second;
    uint8_t unused_28[2];
    uint16_t bits_per_sample;
};

struct expo_block {
    krx_block_header header;
    uint8_t unused_16[4];
    uint32_t iso;
    uint8_t unused_24[8];
    uint64_t shutter_us;
};

struct lens_block {
    krx_block_header header;
    uint16_t focal_length;
    uint16_t focal_distance;
    uint16_t aperture;  // f-number * 100
    uint8_t unused_22[10];
    char lens_name[32];
    uint8_t unused_64[32];
};

struct rtci_block {
    krx_block_header header;
    uint16_t second;
    uint16_t minute;
    uint16_t hour;
    uint16_t day;
    uint16_t month;  // 0-11
    uint16_t year;   // since 1900
    uint8_t unused_28[4];
    uint16_t dst_flag;
    uint8_t unused_34[10];
};

struct idnt_block {
    krx_block_header header;
    char camera_name[32];
    uint32_t camera_model;
    char camera_serial[32];
};

struct wbal_block {
    krx_block_header header;
    uint32_t wb_preset;
    uint32_t color_temp;
    uint32_t custom_gain_r;
    uint32_t custom_gain_g;
    uint32_t custom_gain_b;
    uint8_t unused_36[8];
};

struct debg_block {
    krx_block_header header;
    uint8_t unused_16[4];
    uint32_t text_length;
};

struct xref_entry {
    uint16_t chunk_number;
    uint8_t unused_2;
    uint8_t kind;
    uint64_t block_offset;
};

// The XREF block as it sits in the index file and in memory: the header is
// followed directly by entry_count entries in one allocation.
struct xref_header {
    krx_block_header header;
    uint32_t unused_16;
    uint32_t entry_count;
};

#pragma pack(pop)

static_assert(sizeof(krx_block_header) == 16, "common header");
static_assert(sizeof(krxi_block) == 52, "KRXI record");
static_assert(sizeof(vidf_block) == 32, "VIDF header");
static_assert(sizeof(audf_block) == 24, "AUDF header");
static_assert(sizeof(rawi_block) == 180, "RAWI record");
static_assert(offsetof(rawi_block, bits_per_pixel) == 44, "RAWI layout");
static_assert(offsetof(rawi_block, baseline_ev_den) == 92, "RAWI layout");
static_assert(sizeof(wavi_block) == 32, "WAVI record");
static_assert(sizeof(expo_block) == 40, "EXPO record");
static_assert(sizeof(lens_block) == 96, "LENS record");
static_assert(sizeof(rtci_block) == 44, "RTCI record");
static_assert(offsetof(rtci_block, dst_flag) == 32, "RTCI layout");
static_assert(sizeof(idnt_block) == 84, "IDNT record");
static_assert(sizeof(wbal_block) == 44, "WBAL record");
static_assert(sizeof(debg_block) == 24, "DEBG header");
static_assert(sizeof(xref_entry) == 12, "XREF entry");
static_assert(sizeof(xref_header) == 24, "XREF header");
