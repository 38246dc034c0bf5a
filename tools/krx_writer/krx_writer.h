// Writes synthetic KRX recordings for tests, benchmarks and the demo.
//
// A recording is described by krx_recording_plan; write_recording turns it
// into a main file plus numbered chunk files, with its blocks interleaved by
// timestamp across the files. Pixel content is deterministic: the samples
// that a frame stores are given by frame_samples(), so readers can compare
// what comes back bit for bit. Fields may be added; defaults stay valid.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "container/krx_blocks.h"

// How a frame's samples are made: frame number, column, row -> sample
// (only the low bits_per_pixel bits are stored).
using krx_pixel_source = std::function<uint16_t(uint32_t frame, uint32_t x, uint32_t y)>;

struct krx_recording_plan {
    std::string path;  // main file, ending in .KRX or .krx

    // Video
    uint32_t frame_count = 8;
    uint16_t width = 64;
    uint16_t height = 32;
    int bits_per_pixel = 14;
    int black_level = 2048;
    int white_level = 15000;
    uint16_t video_coding = 0;  // 0 packed, KRX_CODING_LZMA, KRX_CODING_LJPEG
    int ljpeg_predictor = 6;    // 1..7 for lossless JPEG payloads
    uint32_t payload_gap = 0;   // filler bytes between VIDF/AUDF header and payload
    uint32_t fps_numerator = 25000;
    uint32_t fps_denominator = 1000;
    uint64_t first_timestamp = 1000;  // microseconds of frame 0
    krx_pixel_source pixels;          // empty: the default test pattern

    // Files
    uint64_t recording_id = 0x5EED0001;
    int chunk_files = 0;  // numbered chunk files (K00, K01, ...) beside the main file

    // Audio (AUDF packets interleaved with the frames, one per frame)
    bool audio = false;
    uint16_t audio_channels = 2;
    uint32_t audio_rate = 48000;
    uint16_t audio_bits = 16;

    // Metadata blocks (all written before frame 0)
    std::string camera_name = "Canon EOS 5D Mark III";
    uint32_t camera_model = 0x80000285;
    std::string camera_serial = "0123456789";
    std::string lens_name = "EF24-70mm f/2.8L";
    uint16_t focal_length = 35, focal_distance = 300, aperture = 280;
    uint32_t iso = 800;
    uint64_t shutter_us = 20000;
    uint32_t wb_preset = 1;
    uint32_t color_temp = 5500;
    uint32_t custom_gain_r = 0, custom_gain_g = 0, custom_gain_b = 0;
    // RTCI date and time of frame 0: year since 1900, month 0-11
    uint16_t year = 116, month = 1, day = 19, hour = 12, minute = 34, second = 56;

    // RAWI geometry beyond width/height (0 = derived from the frame size)
    int crop_x = 0, crop_y = 0;
    int raw_width = 0, raw_height = 0;

    // A second RAWI block (with these levels) written just before this frame;
    // 0 = none.
    uint32_t second_rawi_before_frame = 0;
    int second_black_level = 1024;
    int second_white_level = 12000;

    std::vector<std::string> debug_texts;  // one DEBG block each, without NUL
    bool null_blocks = false;              // NULL filler between frames
    bool unknown_blocks = false;           // blocks of an unknown type between frames

    // VIDF window position on the sensor
    uint16_t window_x = 0, window_y = 0;
};

// Timestamp of video frame `frame`, in microseconds.
uint64_t frame_timestamp(const krx_recording_plan& plan, uint32_t frame);

// Name of numbered chunk file `number`: the path's last two characters
// replaced by "%02d" (clip.KRX -> clip.K00).
std::string chunk_path(const std::string& main_path, int number);

// Writes the recording; false with a message in *error on failure.
bool write_recording(const krx_recording_plan& plan, std::string* error = nullptr);

// The samples frame `frame` stores (width * height, row-major), already cut
// to bits_per_pixel bits.
std::vector<uint16_t> frame_samples(const krx_recording_plan& plan, uint32_t frame);

// The audio bytes the recording stores (all AUDF payloads in order).
std::vector<uint8_t> audio_bytes(const krx_recording_plan& plan);

// Packs samples into the 16-bit little-endian word stream of packed frames
// (most significant bit first), padded to whole words.
std::vector<uint8_t> pack_bits(const std::vector<uint16_t>& samples, int bits_per_pixel);
