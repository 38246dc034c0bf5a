#include "products/wav_header.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "container/frame_rate.h"

namespace {

uint8_t* put_tag(uint8_t* p, const char* tag) {
    std::memcpy(p, tag, 4);
    return p + 4;
}

uint8_t* put16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
    return p + 2;
}

uint8_t* put32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
    return p + 4;
}

uint8_t* put64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
    return p + 8;
}

// Formats into a scratch buffer and copies at most `width` bytes into the
// NUL-padded field, so out-of-range values can never spill over.
template <typename... Args>
void put_text_field(uint8_t* field, size_t width, const char* format, Args... args) {
    char text[128];
    int len = snprintf(text, sizeof text, format, args...);
    if (len < 0) return;
    size_t n = size_t(len) < sizeof text ? size_t(len) : sizeof text - 1;
    std::memcpy(field, text, n < width ? n : width);
}

// A block text field may fill its array without a terminator.
void put_block_text(uint8_t* field, size_t width, const char* text, size_t text_capacity) {
    size_t n = strnlen(text, text_capacity);
    std::memcpy(field, text, n < width ? n : width);
}

// The iXML text as it is written (before NUL padding).
size_t wav_ixml_text(const krxi_block& krxi, char* out, size_t capacity) {
    int p = int(krxi.fps_numerator), q = int(krxi.fps_denominator);
    int len = snprintf(out, capacity,
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION>"
                       "<PROJECT>%s</PROJECT><NOTE>%s</NOTE><CIRCLED>FALSE</CIRCLED>"
                       "<BLACKMAGIC-KEYWORDS>%s</BLACKMAGIC-KEYWORDS><TAPE>%d</TAPE><SCENE>%d</SCENE>"
                       "<BLACKMAGIC-SHOT>%d</BLACKMAGIC-SHOT><TAKE>%d</TAKE><BLACKMAGIC-ANGLE>ms</BLACKMAGIC-ANGLE>"
                       "<SPEED><MASTER_SPEED>%d/%d</MASTER_SPEED><CURRENT_SPEED>%d/%d</CURRENT_SPEED>"
                       "<TIMECODE_RATE>%d/%d</TIMECODE_RATE><TIMECODE_FLAG>%s</TIMECODE_FLAG></SPEED></BWFXML>",
                       "Zephyrine", "", "", 1, 1, 1, 1, p, q, p, q, p, q,
                       is_drop_frame_time_code(krxi.fps_numerator, krxi.fps_denominator) ? "DF" : "NDF");
    if (len < 0) return 0;
    return size_t(len) < capacity ? size_t(len) : capacity - 1;
}

}  // namespace

namespace {

// The most sound a RIFF file holds, in whole sample frames.
constexpr uint64_t RIFF_MAX_AUDIO = (uint64_t(UINT32_MAX) - WAV_HEADER_SIZE) & ~uint64_t(WAV_BLOCK_ALIGN - 1);

}  // namespace

uint64_t wav_size_for_frames(uint32_t video_frames, const krxi_block& krxi, const wavi_block& wavi) {
    if (krxi.fps_numerator == 0) return 0;
    unsigned __int128 per_frame = uint64_t(krxi.fps_denominator) * uint64_t(wavi.bytes_per_second);
    // At most 2^32 frames of 2^32 bytes a second each: far inside 64 bits.
    const uint64_t audio = uint64_t(per_frame * video_frames / krxi.fps_numerator);
    return audio > RIFF_MAX_AUDIO ? WAV_RF64_HEADER_SIZE + audio : WAV_HEADER_SIZE + audio;
}

uint32_t wav_header_size(uint64_t file_size) {
    return file_size > WAV_HEADER_SIZE + RIFF_MAX_AUDIO ? WAV_RF64_HEADER_SIZE : WAV_HEADER_SIZE;
}

int wav_source_number(const wav_header_records& r) {
    // FNV-1a over the fields that tell one recording from another
    uint32_t h = 2166136261u;
    auto mix = [&h](const void* data, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 16777619u;
    };
    mix(&r.krxi.recording_id, sizeof r.krxi.recording_id);
    mix(&r.idnt.camera_model, sizeof r.idnt.camera_model);
    mix(r.idnt.camera_serial, sizeof r.idnt.camera_serial);
    mix(&r.rtci.second, 12);  // second .. year
    return int(h % 32768u);
}

void build_wav_header(const wav_header_records& r, uint64_t file_size, uint8_t* out) {
    const uint32_t header_size = wav_header_size(file_size);
    const bool rf64 = header_size == WAV_RF64_HEADER_SIZE;
    const uint64_t data_size = file_size - header_size;
    std::memset(out, 0, header_size);
    uint8_t* p = out;
    p = put_tag(p, rf64 ? "RF64" : "RIFF");
    p = put32(p, rf64 ? UINT32_MAX : uint32_t(file_size - 8));
    p = put_tag(p, "WAVE");
    if (rf64) {
        p = put_tag(p, "ds64");
        p = put32(p, 28);
        p = put64(p, file_size - 8);               // RIFF size
        p = put64(p, data_size);                   // data size
        p = put64(p, data_size / WAV_BLOCK_ALIGN);  // sample frames
        p = put32(p, 0);                           // no table of other chunk sizes
    }

    p = put_tag(p, "bext");
    p = put32(p, 606);
    uint8_t* bext = p;  // description (256 bytes) stays zero
    put_block_text(bext + 256, 32, r.idnt.camera_name, sizeof r.idnt.camera_name);
    put_text_field(bext + 288, 32, "JPCAN%04d%.8s%02d%02d%02d%09d", int32_t(r.idnt.camera_model),
                   r.idnt.camera_serial, int(r.rtci.hour), int(r.rtci.minute), int(r.rtci.second), wav_source_number(r));
    put_text_field(bext + 320, 10, "%04d:%02d:%02d", int(r.rtci.year) + 1900, int(r.rtci.month) + 1,
                   int(r.rtci.day));
    put_text_field(bext + 330, 8, "%02d:%02d:%02d", int(r.rtci.hour), int(r.rtci.minute), int(r.rtci.second));
    // time reference, version, UMID, loudness, reserved and coding history stay zero
    p += 606;

    p = put_tag(p, "iXML");
    p = put32(p, WAV_IXML_SIZE);
    char ixml[WAV_IXML_SIZE];
    size_t ixml_len = wav_ixml_text(r.krxi, ixml, sizeof ixml);
    std::memcpy(p, ixml, ixml_len);
    p += WAV_IXML_SIZE;

    p = put_tag(p, "fmt ");
    p = put32(p, 16);
    p = put16(p, 1);  // PCM
    p = put16(p, r.wavi.channels);
    p = put32(p, r.wavi.sampling_rate);
    p = put32(p, r.wavi.bytes_per_second);
    p = put16(p, WAV_BLOCK_ALIGN);
    p = put16(p, r.wavi.bits_per_sample);

    p = put_tag(p, "data");
    put32(p, rf64 ? UINT32_MAX : uint32_t(data_size));
}
