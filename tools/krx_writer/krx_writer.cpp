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
#include "krx_writer/plan_records.h"

namespace {

// Tag of the blocks that unknown_blocks scatters through the main file; they hold zeros after the
// header.
constexpr uint32_t UNKNOWN_TYPE = block_type_id("ZZZZ");

// One finished block with its sort key. The key decides the place in the file and need not match
// the header: a NULL block is keyed by its frame's time but carries timestamp 0.
struct timed_block {
    uint64_t timestamp;
    krx_bytes bytes;
};

uint64_t frame_duration_us(const krx_recording_plan& plan) {
    // A zero in the frame rate falls back to 25 fps, the same rate audio_samples_before assumes,
    // so audio and video stay in step.
    if (plan.fps_numerator == 0 || plan.fps_denominator == 0) return 40000;
    // Whole microseconds, rounded down: 25000/1000 gives 40000, 30000/1001 gives 33366.
    return uint64_t(1000000) * plan.fps_denominator / plan.fps_numerator;
}

// Running total of samples due before the given frame, rounded down. Packet sizes are differences
// of this total, so rounding never accumulates. At 48000 Hz and 30000/1001 fps the totals are 0,
// 1601, 3203, 4804, 6406, 8008, which makes packets of 1601, 1602, 1601, 1602 and 1602 samples.
uint64_t audio_samples_before(const krx_recording_plan& plan, uint32_t frame) {
    if (plan.fps_numerator == 0 || plan.fps_denominator == 0) return uint64_t(frame) * plan.audio_rate / 25;
    return uint64_t(frame) * plan.audio_rate * plan.fps_denominator / plan.fps_numerator;
}

// Audio sample frames (one sample per channel) stored with video frame
// `frame`; the packets add up to the exact duration of the video.
uint32_t audio_samples_in_packet(const krx_recording_plan& plan, uint32_t frame) {
    return uint32_t(audio_samples_before(plan, frame + 1) - audio_samples_before(plan, frame));
}

uint32_t audio_frame_bytes(const krx_recording_plan& plan) {
    // Each sample takes whole bytes, so 12 bits count as 2; two 16-bit channels make 4 bytes.
    return uint32_t(plan.audio_channels) * ((plan.audio_bits + 7) / 8);
}

// Audio bytes of packet `frame`: a sawtooth per channel, little-endian.
krx_bytes audio_packet(const krx_recording_plan& plan, uint32_t frame) {
    // Counting from the start of the recording rather than of the packet lets the wave run on
    // across packet borders.
    uint64_t first = audio_samples_before(plan, frame);
    uint32_t count = audio_samples_in_packet(plan, frame);
    int bytes_per_sample = (plan.audio_bits + 7) / 8;
    krx_bytes out;
    out.reserve(size_t(count) * audio_frame_bytes(plan));
    for (uint64_t n = first; n < first + count; n++)
        for (uint32_t c = 0; c < plan.audio_channels; c++) {
            // The channel offset keeps the channels apart. Sample 100 of channel 1 is 33100 + 7919
            // = 41019 or 0xA03B, stored in 16 bits as 3B A0.
            uint32_t v = uint32_t(n * 331 + c * 7919) & 0xFFFFFFu;
            for (int b = 0; b < bytes_per_sample; b++) out.push_back(uint8_t(v >> (8 * b)));
        }
    return out;
}

wavi_block wavi_record(const krx_recording_plan& plan) {
    wavi_block w = {};
    w.channels = plan.audio_channels;
    w.sampling_rate = plan.audio_rate;
    w.bytes_per_second = plan.audio_rate * audio_frame_bytes(plan);
    w.bits_per_sample = plan.audio_bits;
    return w;
}

void copy_text(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    // At most size - 1 bytes are copied over the zeroed field, so a long text is cut and the last
    // byte stays NUL.
    std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

// The metadata blocks written before frame 0.
void add_metadata(const krx_recording_plan& plan, uint64_t ts, std::vector<timed_block>* main) {
    // Each metadata block shares the one timestamp ts, so their order in the file is the order of
    // the push_back calls here, kept by the stable sort in write_recording.
    rawi_block rawi = rawi_record(plan, plan.black_level, plan.white_level);
    main->push_back({ts, build_record_block(KRX_TYPE_RAWI, ts, &rawi, sizeof rawi)});
    if (plan.audio) {
        wavi_block w = wavi_record(plan);
        main->push_back({ts, build_record_block(KRX_TYPE_WAVI, ts, &w, sizeof w)});
    }
    idnt_block id = idnt_record(plan);
    main->push_back({ts, build_record_block(KRX_TYPE_IDNT, ts, &id, sizeof id)});
    expo_block e = {};
    e.iso = plan.iso;
    e.shutter_us = plan.shutter_us;
    main->push_back({ts, build_record_block(KRX_TYPE_EXPO, ts, &e, sizeof e)});
    lens_block l = {};
    l.focal_length = plan.focal_length;
    l.focal_distance = plan.focal_distance;
    l.aperture = plan.aperture;
    copy_text(l.lens_name, sizeof l.lens_name, plan.lens_name);
    main->push_back({ts, build_record_block(KRX_TYPE_LENS, ts, &l, sizeof l)});
    rtci_block t = {};
    t.second = plan.second;
    t.minute = plan.minute;
    t.hour = plan.hour;
    t.day = plan.day;
    t.month = plan.month;
    t.year = plan.year;
    main->push_back({ts, build_record_block(KRX_TYPE_RTCI, ts, &t, sizeof t)});
    wbal_block wb = wbal_record(plan);
    main->push_back({ts, build_record_block(KRX_TYPE_WBAL, ts, &wb, sizeof wb)});
}

krx_bytes frame_payload(const krx_recording_plan& plan, uint32_t frame) {
    std::vector<uint16_t> samples = frame_samples(plan, frame);
    // LZMA is tested first and wins if both coding bits are set. It compresses the packed words,
    // while lossless JPEG works on the unpacked samples. Either encoder reports failure as an
    // empty payload, which write_recording checks.
    if (plan.video_coding & KRX_CODING_LZMA) return lzma_payload(pack_bits(samples, plan.bits_per_pixel));
    if (plan.video_coding & KRX_CODING_LJPEG)
        return ljpeg_payload(samples, plan.width, plan.height, plan.bits_per_pixel, plan.ljpeg_predictor);
    return pack_bits(samples, plan.bits_per_pixel);
}

// Returns false so that callers can set the message and leave in one statement; error may be null.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

rawi_block rawi_record(const krx_recording_plan& plan, int black, int white) {
    rawi_block r = {};
    r.frame_width = plan.width;
    r.frame_height = plan.height;
    // Zero means the sensor area is as large as the frame.
    r.raw_width = plan.raw_width ? plan.raw_width : plan.width;
    r.raw_height = plan.raw_height ? plan.raw_height : plan.height;
    // Multiplied in 64 bits so the bit count cannot overflow before the division: 64x32 at 14 bits
    // gives 3584 bytes.
    r.sensor_frame_bytes = int32_t(int64_t(r.raw_width) * r.raw_height * plan.bits_per_pixel / 8);
    r.bits_per_pixel = plan.bits_per_pixel;
    r.black_level = black;
    r.white_level = white;
    r.crop_x = plan.crop_x;
    r.crop_y = plan.crop_y;
    r.crop_width = plan.width;
    r.crop_height = plan.height;
    r.active_top = 0;
    r.active_left = 0;
    r.active_bottom = plan.height;
    r.active_right = plan.width;
    return r;
}

idnt_block idnt_record(const krx_recording_plan& plan) {
    idnt_block id = {};
    copy_text(id.camera_name, sizeof id.camera_name, plan.camera_name);
    id.camera_model = plan.camera_model;
    copy_text(id.camera_serial, sizeof id.camera_serial, plan.camera_serial);
    return id;
}

wbal_block wbal_record(const krx_recording_plan& plan) {
    wbal_block wb = {};
    wb.wb_preset = plan.wb_preset;
    wb.color_temp = plan.color_temp;
    wb.custom_gain_r = plan.custom_gain_r;
    wb.custom_gain_g = plan.custom_gain_g;
    wb.custom_gain_b = plan.custom_gain_b;
    return wb;
}

std::string chunk_path(const std::string& main_path, int number) {
    char digits[16];
    // The number is zero-based and separate from the KRXI file_index: write_recording passes k -
    // 1, so the file with index 1 is K00.
    snprintf(digits, sizeof digits, "%02d", number);
    return (main_path.size() >= 2 ? main_path.substr(0, main_path.size() - 2) : std::string()) + digits;
}

uint64_t frame_timestamp(const krx_recording_plan& plan, uint32_t frame) {
    return plan.first_timestamp + uint64_t(frame) * frame_duration_us(plan);
}

std::vector<uint16_t> frame_samples(const krx_recording_plan& plan, uint32_t frame) {
    std::vector<uint16_t> out(size_t(plan.width) * plan.height);
    // Callers may come here without the range check in write_recording, so the depth is clamped to
    // keep the shifts below valid.
    int bits = std::min(std::max(plan.bits_per_pixel, 1), 16);
    uint32_t mask = (1u << bits) - 1;
    // The default pattern stays from black_level up to white_level - 1. With the defaults the
    // range is 12952, and x=1, y=1 in frame 0 gives 2048 + 20 = 2068. If white is not above black,
    // the full range of the bit depth is used.
    uint32_t range = plan.white_level > plan.black_level ? uint32_t(plan.white_level - plan.black_level)
                                                         : (1u << bits);
    for (uint32_t y = 0; y < plan.height; y++)
        for (uint32_t x = 0; x < plan.width; x++) {
            uint32_t v = plan.pixels ? plan.pixels(frame, x, y)
                                     : uint32_t(plan.black_level) + (x * 7 + y * 13 + frame * 31) % range;
            // Samples from a custom source are cut in the same way, so the result equals what a
            // frame stores.
            out[size_t(y) * plan.width + x] = uint16_t(v & mask);
        }
    return out;
}

std::vector<uint8_t> audio_bytes(const krx_recording_plan& plan) {
    std::vector<uint8_t> out;
    if (!plan.audio) return out;
    for (uint32_t i = 0; i < plan.frame_count; i++) {
        // Uses the same packets as write_recording, in frame order, whichever files they end up
        // in.
        krx_bytes p = audio_packet(plan, i);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Builds every block in memory first, then sorts and writes file by file. A plan that is rejected
// or a frame that fails to encode therefore leaves no file behind, while a write error leaves the
// files already written in place.
bool write_recording(const krx_recording_plan& plan, std::string* error) {
    if (plan.path.size() < 4) return fail(error, "recording path too short: " + plan.path);
    if (plan.bits_per_pixel < 1 || plan.bits_per_pixel > 16) return fail(error, "bits_per_pixel must be 1..16");
    // Chunk names have room for two digits only.
    if (plan.chunk_files < 0 || plan.chunk_files > 99) return fail(error, "chunk_files must be 0..99");
    int files = plan.chunk_files + 1;
    std::vector<std::vector<timed_block>> layout(files);
    // The main file's index carries the totals for the whole recording, not just for the frames it
    // holds itself.
    layout[0].push_back({0, build_krxi(plan.recording_id, 0, plan.video_coding, plan.audio ? 1 : 0,
                                       plan.fps_numerator, plan.fps_denominator, plan.frame_count,
                                       plan.audio ? plan.frame_count : 0)});
    // Chunk files repeat the recording id, with their own file_index, and leave the frame counts
    // at 0.
    for (int k = 1; k < files; k++)
        layout[k].push_back({0, build_krxi(plan.recording_id, uint16_t(k), plan.video_coding, plan.audio ? 1 : 0,
                                           plan.fps_numerator, plan.fps_denominator)});

    // Half the first timestamp sorts the metadata ahead of frame 0: 500 against 1000 by default.
    // If the first timestamp is 0 the two tie, and the metadata still leads because it is added
    // before the frames.
    add_metadata(plan, plan.first_timestamp / 2, &layout[0]);
    if (plan.second_rawi_before_frame > 0 && plan.second_rawi_before_frame < plan.frame_count) {
        // One microsecond before the frame it applies to, so the new levels are sorted in ahead of
        // that frame.
        uint64_t ts = frame_timestamp(plan, plan.second_rawi_before_frame) - 1;
        rawi_block r = rawi_record(plan, plan.second_black_level, plan.second_white_level);
        layout[0].push_back({ts, build_record_block(KRX_TYPE_RAWI, ts, &r, sizeof r)});
    }
    for (size_t j = 0; j < plan.debug_texts.size(); j++) {
        // Text j follows frame j. Surplus texts share the time one frame past the last: with 8
        // default frames that is 1000 + 8 * 40000 + 2 = 321002.
        uint64_t ts = frame_timestamp(plan, uint32_t(std::min<size_t>(j, plan.frame_count))) + 2;
        layout[0].push_back({ts, build_debg(ts, plan.debug_texts[j])});
    }

    for (uint32_t i = 0; i < plan.frame_count; i++) {
        uint64_t ts = frame_timestamp(plan, i);
        krx_bytes payload = frame_payload(plan, i);
        // An empty payload is legitimate only for a frame without any pixels; otherwise an encoder
        // has failed.
        if (payload.empty() && plan.width && plan.height) return fail(error, "frame encoding failed");
        // Frames go round the files in turn and each audio packet goes to the file after its
        // frame's. With three files, frame 4 is in file 1 and its audio in file 2, so a reader
        // must merge the files by timestamp.
        std::vector<timed_block>& file = layout[i % files];
        file.push_back({ts, build_vidf(ts, i, payload, plan.payload_gap, plan.window_x, plan.window_y)});
        // Keyed with the frame's own time and added right after it, so the stable sort keeps it
        // directly behind the frame.
        if (plan.null_blocks) file.push_back({ts, build_null(64)});
        if (plan.audio) layout[(i + 1) % files].push_back({ts + 1, build_audf(ts + 1, audio_packet(plan, i), plan.payload_gap)});
        if (plan.unknown_blocks) layout[0].push_back({ts + 3, build_plain_block(UNKNOWN_TYPE, ts + 3, 40)});
    }

    for (int k = 0; k < files; k++) {
        std::vector<timed_block>& blocks = layout[k];
        // The KRXI block is left out of the sort because it must stay first in the file. The sort
        // has to be stable, since metadata blocks, and a frame and its NULL block, have equal
        // keys.
        std::stable_sort(blocks.begin() + 1, blocks.end(),
                         [](const timed_block& a, const timed_block& b) { return a.timestamp < b.timestamp; });
        std::string path = k == 0 ? plan.path : chunk_path(plan.path, k - 1);
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return fail(error, "cannot create " + path + ": " + strerror(errno));
        bool ok = true;
        for (const timed_block& b : blocks)
            if (fwrite(b.bytes.data(), b.bytes.size(), 1, f) != 1) ok = false;
        // The file is closed whether or not a write failed, and an error on closing counts as a
        // failed write.
        if (fclose(f) != 0 || !ok) return fail(error, "cannot write " + path);
    }
    return true;
}
