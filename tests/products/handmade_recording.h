// Small recordings assembled block by block, for inputs the recording
// writer never produces (odd sizes, zero rates, gaps past the block end).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "container/krx_blocks.h"

struct handmade_recording {
    std::vector<uint8_t> bytes;

    // Appends a record and its payload as a block. block_size 0 means the
    // natural size; a block_size below the record's size writes only that
    // many bytes of the record and no payload.
    template <typename Record>
    void add(Record record, const std::vector<uint8_t>& payload = {}, uint32_t block_size = 0) {
        auto* h = reinterpret_cast<krx_block_header*>(&record);
        h->block_size = block_size ? block_size : uint32_t(sizeof record + payload.size());
        size_t at = bytes.size();
        if (h->block_size < sizeof record) {
            bytes.resize(at + h->block_size);
            std::memcpy(bytes.data() + at, &record, h->block_size);
            return;
        }
        bytes.resize(at + sizeof record);
        std::memcpy(bytes.data() + at, &record, sizeof record);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }

    bool save(const std::string& path) const {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return false;
        bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        return fclose(f) == 0 && ok;
    }
};

inline krx_block_header handmade_header(uint32_t type, uint64_t timestamp) {
    krx_block_header h{};
    h.block_type = type;
    h.timestamp = timestamp;
    return h;
}

inline krxi_block handmade_krxi(uint32_t fps_numerator, uint32_t fps_denominator, uint16_t audio_coding = 1) {
    krxi_block k{};
    k.block_type = KRX_TYPE_KRXI;
    k.recording_id = 0x1234;
    k.audio_coding = audio_coding;
    k.fps_numerator = fps_numerator;
    k.fps_denominator = fps_denominator;
    return k;
}

inline wavi_block handmade_wavi(uint16_t channels, uint32_t rate, uint32_t bytes_per_second, uint16_t bits,
                                uint64_t timestamp = 1) {
    wavi_block w{};
    w.header = handmade_header(KRX_TYPE_WAVI, timestamp);
    w.channels = channels;
    w.sampling_rate = rate;
    w.bytes_per_second = bytes_per_second;
    w.bits_per_sample = bits;
    return w;
}

inline rawi_block handmade_rawi(uint16_t width, uint16_t height, uint64_t timestamp = 2) {
    rawi_block r{};
    r.header = handmade_header(KRX_TYPE_RAWI, timestamp);
    r.frame_width = width;
    r.frame_height = height;
    r.bits_per_pixel = 14;
    r.black_level = 2048;
    r.white_level = 15000;
    return r;
}

inline vidf_block handmade_vidf(uint64_t timestamp) {
    vidf_block v{};
    v.header = handmade_header(KRX_TYPE_VIDF, timestamp);
    return v;
}

inline audf_block handmade_audf(uint64_t timestamp, uint32_t payload_gap = 0) {
    audf_block a{};
    a.header = handmade_header(KRX_TYPE_AUDF, timestamp);
    a.payload_gap = payload_gap;
    return a;
}

// A scratch directory that is removed with everything in it.
struct scratch_dir {
    std::string path;
    scratch_dir() {
        char tmpl[] = "/tmp/krxfs-products-XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~scratch_dir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};
