// Lays out a synthetic recording: a main file with the metadata, frames and
// audio spread over the main file and its chunk files, each file in
// timestamp order.
#include "krx_writer/krx_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "krx_writer/krx_block_builder.h"

namespace {

constexpr uint32_t UNKNOWN_TYPE = block_type_id("ZZZZ");

struct timed_block {
    uint64_t timestamp;
    krx_bytes bytes;
};

uint64_t frame_duration_us(const krx_recording_spec& spec) {
    if (spec.fps_numerator == 0 || spec.fps_denominator == 0) return 40000;
    return uint64_t(1000000) * spec.fps_denominator / spec.fps_numerator;
}

uint64_t audio_samples_before(const krx_recording_spec& spec, uint32_t frame) {
    if (spec.fps_numerator == 0 || spec.fps_denominator == 0) return uint64_t(frame) * spec.audio_rate / 25;
    return uint64_t(frame) * spec.audio_rate * spec.fps_denominator / spec.fps_numerator;
}

uint32_t audio_frame_bytes(const krx_recording_spec& spec) {
    return uint32_t(spec.audio_channels) * ((spec.audio_bits + 7) / 8);
}

// Audio bytes of packet `frame`: a sawtooth per channel, little-endian.
krx_bytes audio_packet(const krx_recording_spec& spec, uint32_t frame) {
    uint64_t first = audio_samples_before(spec, frame);
    uint32_t count = audio_samples_in_packet(spec, frame);
    int bytes_per_sample = (spec.audio_bits + 7) / 8;
    krx_bytes out;
    out.reserve(size_t(count) * audio_frame_bytes(spec));
    for (uint64_t n = first; n < first + count; n++)
        for (uint32_t c = 0; c < spec.audio_channels; c++) {
            uint32_t v = uint32_t(n * 331 + c * 7919) & 0xFFFFFFu;
            for (int b = 0; b < bytes_per_sample; b++) out.push_back(uint8_t(v >> (8 * b)));
        }
    return out;
}

void copy_text(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

// The metadata blocks written before frame 0.
void add_metadata(const krx_recording_spec& spec, uint64_t ts, std::vector<timed_block>* main) {
    rawi_block rawi = rawi_record(spec, spec.black_level, spec.white_level);
    main->push_back({ts, build_record_block(KRX_TYPE_RAWI, ts, &rawi, sizeof rawi)});
    if (spec.audio) {
        wavi_block w = wavi_record(spec);
        main->push_back({ts, build_record_block(KRX_TYPE_WAVI, ts, &w, sizeof w)});
    }
    idnt_block id = {};
    copy_text(id.camera_name, sizeof id.camera_name, spec.camera_name);
    id.camera_model = spec.camera_model;
    copy_text(id.camera_serial, sizeof id.camera_serial, spec.camera_serial);
    main->push_back({ts, build_record_block(KRX_TYPE_IDNT, ts, &id, sizeof id)});
    expo_block e = {};
    e.iso = spec.iso;
    e.shutter_us = spec.shutter_us;
    main->push_back({ts, build_record_block(KRX_TYPE_EXPO, ts, &e, sizeof e)});
    lens_block l = {};
    l.focal_length = spec.focal_length;
    l.focal_distance = spec.focal_distance;
    l.aperture = spec.aperture;
    copy_text(l.lens_name, sizeof l.lens_name, spec.lens_name);
    main->push_back({ts, build_record_block(KRX_TYPE_LENS, ts, &l, sizeof l)});
    rtci_block t = {};
    t.second = spec.second;
    t.minute = spec.minute;
    t.hour = spec.hour;
    t.day = spec.day;
    t.month = spec.month;
    t.year = spec.year;
    main->push_back({ts, build_record_block(KRX_TYPE_RTCI, ts, &t, sizeof t)});
    wbal_block wb = {};
    wb.wb_preset = spec.wb_preset;
    wb.color_temp = spec.color_temp;
    wb.custom_gain_r = spec.custom_gain_r;
    wb.custom_gain_g = spec.custom_gain_g;
    wb.custom_gain_b = spec.custom_gain_b;
    main->push_back({ts, build_record_block(KRX_TYPE_WBAL, ts, &wb, sizeof wb)});
}

krx_bytes frame_payload(const krx_recording_spec& spec, uint32_t frame) {
    std::vector<uint16_t> samples = frame_samples(spec, frame);
    if (spec.video_coding & KRX_CODING_LZMA) return lzma_payload(pack_bits(samples, spec.bits_per_pixel));
    if (spec.video_coding & KRX_CODING_LJPEG)
        return ljpeg_payload(samples, spec.width, spec.height, spec.bits_per_pixel, spec.ljpeg_predictor);
    return pack_bits(samples, spec.bits_per_pixel);
}

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

rawi_block rawi_record(const krx_recording_spec& spec, int black, int white) {
    rawi_block r = {};
    r.frame_width = spec.width;
    r.frame_height = spec.height;
    r.raw_width = spec.raw_width ? spec.raw_width : spec.width;
    r.raw_height = spec.raw_height ? spec.raw_height : spec.height;
    r.sensor_frame_bytes = int32_t(int64_t(r.raw_width) * r.raw_height * spec.bits_per_pixel / 8);
    r.bits_per_pixel = spec.bits_per_pixel;
    r.black_level = black;
    r.white_level = white;
    r.crop_x = spec.crop_x;
    r.crop_y = spec.crop_y;
    r.crop_width = spec.width;
    r.crop_height = spec.height;
    r.active_top = 0;
    r.active_left = 0;
    r.active_bottom = spec.height;
    r.active_right = spec.width;
    return r;
}

wavi_block wavi_record(const krx_recording_spec& spec) {
    wavi_block w = {};
    w.channels = spec.audio_channels;
    w.sampling_rate = spec.audio_rate;
    w.bytes_per_second = spec.audio_rate * audio_frame_bytes(spec);
    w.bits_per_sample = spec.audio_bits;
    return w;
}

std::string chunk_path(const std::string& main_path, int number) {
    char digits[16];
    snprintf(digits, sizeof digits, "%02d", number);
    return (main_path.size() >= 2 ? main_path.substr(0, main_path.size() - 2) : std::string()) + digits;
}

uint64_t frame_timestamp(const krx_recording_spec& spec, uint32_t frame) {
    return spec.first_timestamp + uint64_t(frame) * frame_duration_us(spec);
}

uint32_t audio_samples_in_packet(const krx_recording_spec& spec, uint32_t frame) {
    return uint32_t(audio_samples_before(spec, frame + 1) - audio_samples_before(spec, frame));
}

std::vector<uint16_t> frame_samples(const krx_recording_spec& spec, uint32_t frame) {
    std::vector<uint16_t> out(size_t(spec.width) * spec.height);
    int bits = std::min(std::max(spec.bits_per_pixel, 1), 16);
    uint32_t mask = (1u << bits) - 1;
    uint32_t range = spec.white_level > spec.black_level ? uint32_t(spec.white_level - spec.black_level)
                                                         : (1u << bits);
    for (uint32_t y = 0; y < spec.height; y++)
        for (uint32_t x = 0; x < spec.width; x++) {
            uint32_t v = spec.pixels ? spec.pixels(frame, x, y)
                                     : uint32_t(spec.black_level) + (x * 7 + y * 13 + frame * 31) % range;
            out[size_t(y) * spec.width + x] = uint16_t(v & mask);
        }
    return out;
}

std::vector<uint8_t> audio_bytes(const krx_recording_spec& spec) {
    std::vector<uint8_t> out;
    if (!spec.audio) return out;
    for (uint32_t i = 0; i < spec.frame_count; i++) {
        krx_bytes p = audio_packet(spec, i);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

bool write_recording(const krx_recording_spec& spec, std::string* error) {
    if (spec.path.size() < 4) return fail(error, "recording path too short: " + spec.path);
    if (spec.bits_per_pixel < 1 || spec.bits_per_pixel > 16) return fail(error, "bits_per_pixel must be 1..16");
    if (spec.chunk_files < 0 || spec.chunk_files > 99) return fail(error, "chunk_files must be 0..99");
    int files = spec.chunk_files + 1;
    std::vector<std::vector<timed_block>> layout(files);
    layout[0].push_back({0, build_krxi(spec.recording_id, 0, spec.video_coding, spec.audio ? 1 : 0,
                                       spec.fps_numerator, spec.fps_denominator, spec.frame_count,
                                       spec.audio ? spec.frame_count : 0)});
    for (int k = 1; k < files; k++)
        layout[k].push_back({0, build_krxi(spec.recording_id, uint16_t(k), spec.video_coding, spec.audio ? 1 : 0,
                                           spec.fps_numerator, spec.fps_denominator)});

    add_metadata(spec, spec.first_timestamp / 2, &layout[0]);
    if (spec.second_rawi_before_frame > 0 && spec.second_rawi_before_frame < spec.frame_count) {
        uint64_t ts = frame_timestamp(spec, spec.second_rawi_before_frame) - 1;
        rawi_block r = rawi_record(spec, spec.second_black_level, spec.second_white_level);
        layout[0].push_back({ts, build_record_block(KRX_TYPE_RAWI, ts, &r, sizeof r)});
    }
    for (size_t j = 0; j < spec.debug_texts.size(); j++) {
        uint64_t ts = frame_timestamp(spec, uint32_t(std::min<size_t>(j, spec.frame_count))) + 2;
        layout[0].push_back({ts, build_debg(ts, spec.debug_texts[j])});
    }

    for (uint32_t i = 0; i < spec.frame_count; i++) {
        uint64_t ts = frame_timestamp(spec, i);
        krx_bytes payload = frame_payload(spec, i);
        if (payload.empty() && spec.width && spec.height) return fail(error, "frame encoding failed");
        std::vector<timed_block>& file = layout[i % files];
        file.push_back({ts, build_vidf(ts, i, payload, spec.payload_gap, spec.window_x, spec.window_y)});
        if (spec.null_blocks) file.push_back({ts, build_null(64)});
        if (spec.audio) layout[(i + 1) % files].push_back({ts + 1, build_audf(ts + 1, audio_packet(spec, i), spec.payload_gap)});
        if (spec.unknown_blocks) layout[0].push_back({ts + 3, build_plain_block(UNKNOWN_TYPE, ts + 3, 40)});
    }

    for (int k = 0; k < files; k++) {
        std::vector<timed_block>& blocks = layout[k];
        std::stable_sort(blocks.begin() + 1, blocks.end(),
                         [](const timed_block& a, const timed_block& b) { return a.timestamp < b.timestamp; });
        std::string path = k == 0 ? spec.path : chunk_path(spec.path, k - 1);
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return fail(error, "cannot create " + path + ": " + strerror(errno));
        bool ok = true;
        for (const timed_block& b : blocks)
            if (fwrite(b.bytes.data(), b.bytes.size(), 1, f) != 1) ok = false;
        if (fclose(f) != 0 || !ok) return fail(error, "cannot write " + path);
    }
    return true;
}
