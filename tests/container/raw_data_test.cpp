// A frame's pixels: bit unpacking, packed / LZMA / lossless-JPEG round trips
// through written recordings, and damaged payloads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "container/frame_headers.h"
#include "container/recording_dir.h"
#include "krx_writer/ljpeg_encoder.h"

namespace {

// The general form, word by word, with words past `bytes` as zero.
std::vector<uint16_t> unpack_reference(int bits, const std::vector<uint8_t>& packed, size_t samples) {
    // Words are little-endian, and each byte is tested by itself, so an odd last byte still
    // supplies the low half of its word.
    auto word = [&](uint64_t w) -> uint32_t {
        uint32_t v = 0;
        if (w * 2 < packed.size()) v |= packed[w * 2];
        if (w * 2 + 1 < packed.size()) v |= uint32_t(packed[w * 2 + 1]) << 8;
        return v;
    };
    std::vector<uint16_t> out(samples);
    for (size_t j = 0; j < samples; j++) {
        // Samples are packed from the top bit of each word downwards, and b is the bit where
        // sample j starts. It is 64 bits wide so that the product does not wrap for large counts.
        uint64_t b = uint64_t(j) * bits;
        // The first word goes into the low half and the next into the high half, because a sample
        // can straddle the two.
        uint32_t d = word(b / 16) + word(b / 16 + 1) * 65536u;
        // Rotating right by r brings the last bit of the sample down to bit 0. For 12 bits and j =
        // 1, b is 12, d is 0x56781234 and r is (48 - 12 - 12) % 32 = 24; the rotation gives
        // 0x78123456 and the mask leaves 0x456.
        unsigned r = (48 - unsigned(b % 16) - bits) % 32;
        // r is 0 when the sample ends exactly at the end of the first word, as with 16 bits. The
        // plain branch is needed there because shifting a 32-bit value by 32 is undefined.
        uint32_t rot = r ? (d >> r) | (d << (32 - r)) : d;
        out[j] = uint16_t(rot & ((1u << bits) - 1));
    }
    return out;
}

// readable is passed apart from packed.size(), so a test can hide the tail of the buffer. The
// output starts as SENTINEL, which exposes a sample that unpack_bits leaves unwritten.
std::vector<uint16_t> unpack(int bits, const std::vector<uint8_t>& packed, size_t readable, size_t samples) {
    std::vector<uint16_t> out(samples, SENTINEL);
    unpack_bits(bits, packed.data(), readable, out.data(), samples * 2);
    return out;
}

// The words are 0x1234 and 0x5678. Read from the top bit, they form 0x12345678: the first 12 bits
// are 0x123, the next 0x456, and the last 8 are padding.
TEST(unpack_bits, worked_example_twelve_bits) {
    std::vector<uint8_t> packed = {0x34, 0x12, 0x78, 0x56};
    std::vector<uint16_t> out = unpack(12, packed, packed.size(), 2);
    EXPECT_EQ(out[0], 0x123);
    EXPECT_EQ(out[1], 0x456);
}

TEST(unpack_bits, round_trips_every_depth_and_odd_counts) {
    // The fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int bits = 1; bits <= 16; bits++) {
        for (size_t n : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 1001u, 4099u}) {
            std::vector<uint16_t> samples(n);
            for (uint16_t& s : samples) s = uint16_t(rng() & ((1u << bits) - 1));
            std::vector<uint8_t> packed = pack_bits(samples, bits);
            // The packed size is rounded up to whole 16-bit words: 3 samples of 14 bits are 42
            // bits, which take 3 words or 6 bytes.
            ASSERT_EQ(packed.size(), (n * bits + 15) / 16 * 2);
            // Exactly the packed bytes, no slack: the last sample's second
            // word lies past them and reads as zero.
            EXPECT_EQ(unpack(bits, packed, packed.size(), n), samples) << bits << " bits, " << n;
            // Now the word after the last sample holds random bits instead of zeros. They have to
            // be masked away, and the slow word-by-word form gives the expected result.
            std::vector<uint8_t> noisy = packed;
            for (int i = 0; i < 8; i++) noisy.push_back(uint8_t(rng()));
            EXPECT_EQ(unpack(bits, noisy, noisy.size(), n), unpack_reference(bits, noisy, n)) << bits << " bits";
        }
    }
}

TEST(unpack_bits, words_past_the_readable_length_read_as_zero) {
    std::vector<uint16_t> ones(8, 0xFFFF);
    std::vector<uint8_t> packed = pack_bits(ones, 16);
    // The buffer has 16 bytes but 6 are declared readable, so three samples survive although the
    // other ones are there in memory.
    std::vector<uint16_t> out = unpack(16, packed, 6, 8);
    EXPECT_EQ(out, (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0}));
    // One and a half words: the odd byte is the low half of word 1.
    out = unpack(12, packed, 3, 4);
    // The words seen are 0xFFFF, 0x00FF and then zeros. Cut into 12 bits, 0xFFFF00FF0000 gives
    // 0xFFF, 0xF00, 0xFF0 and 0.
    EXPECT_EQ(out, (std::vector<uint16_t>{0xFFF, 0xF00, 0xFF0, 0}));
}

// One recording to write and read back. The name also becomes part of the GoogleTest name, so it
// must be unique in the list and free of spaces and dashes.
struct pixel_case {
    const char* name;
    uint16_t coding;
    int bits;
    uint16_t width, height;
    uint32_t gap;
    int chunks;
};

class pixel_round_trip : public ::testing::TestWithParam<pixel_case> {};

// Writes a recording from the plan, reads its three frames back and compares them with
// frame_samples, which produces the expected pixels from the same plan. Several frames make a
// wrong frame offset show up as well as a wrong decode.
TEST_P(pixel_round_trip, frames_come_back_bit_for_bit) {
    const pixel_case& c = GetParam();
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 3;
    s.width = c.width;
    s.height = c.height;
    s.bits_per_pixel = c.bits;
    // The low depths need a smaller black level to stay well under the white level, which is 255
    // at 8 bits.
    s.black_level = c.bits > 10 ? 128 : 16;
    s.white_level = int((1u << c.bits) - 1);
    s.video_coding = c.coding;
    s.payload_gap = c.gap;
    s.chunk_files = c.chunks;
    ASSERT_TRUE(write_recording(s));
    // Capturing starts after the recording is written, so the empty text expected below speaks for
    // the reading alone: a frame that decodes correctly but prints a warning still fails.
    testing::internal::CaptureStderr();
    for (uint32_t f = 0; f < s.frame_count; f++) EXPECT_EQ(read_frame(s.path, f), frame_samples(s, f)) << "frame " << f;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Many sizes are odd on purpose, so that the last word is partly filled: 13x3 samples of 9 bits
// are 351 bits in 22 words, or 352 bits. Gaps and chunk counts are mixed in to move the payload
// away from its simplest position.
INSTANTIATE_TEST_SUITE_P(
    cases, pixel_round_trip,
    ::testing::Values(pixel_case{"packed10", 0, 10, 64, 32, 0, 0}, pixel_case{"packed12_odd", 0, 12, 33, 7, 0, 1},
                      pixel_case{"packed14_8x2", 0, 14, 8, 2, 0, 0}, pixel_case{"packed14_gap", 0, 14, 31, 5, 48, 2},
                      pixel_case{"packed16", 0, 16, 17, 3, 0, 0}, pixel_case{"packed9_odd", 0, 9, 13, 3, 0, 0},
                      pixel_case{"packed11", 0, 11, 40, 6, 0, 0}, pixel_case{"packed13", 0, 13, 21, 5, 0, 0},
                      pixel_case{"packed15", 0, 15, 9, 9, 0, 0}, pixel_case{"packed8", 0, 8, 5, 5, 0, 0},
                      // Frames of more samples than one slice of the payload is read in.
                      pixel_case{"packed14_slices", 0, 14, 641, 411, 0, 0},
                      pixel_case{"packed9_slices_gap", 0, 9, 521, 257, 48, 1},
                      pixel_case{"packed16_slices", 0, 16, 512, 513, 0, 0},
                      pixel_case{"lzma10", KRX_CODING_LZMA, 10, 64, 32, 0, 0},
                      pixel_case{"lzma12_odd", KRX_CODING_LZMA, 12, 33, 7, 16, 1},
                      pixel_case{"lzma14", KRX_CODING_LZMA, 14, 31, 5, 0, 0},
                      pixel_case{"lzma16", KRX_CODING_LZMA, 16, 17, 3, 0, 2},
                      pixel_case{"lzma_and_ljpeg_bits_is_lzma", KRX_CODING_LZMA | KRX_CODING_LJPEG, 14, 16, 8, 0, 0},
                      pixel_case{"ljpeg14", KRX_CODING_LJPEG, 14, 64, 32, 0, 0},
                      pixel_case{"ljpeg12_gap", KRX_CODING_LJPEG, 12, 32, 16, 8, 1},
                      pixel_case{"ljpeg16", KRX_CODING_LJPEG, 16, 16, 4, 0, 0},
                      pixel_case{"ljpeg14_63x31", KRX_CODING_LJPEG, 14, 63, 31, 0, 0},
                      pixel_case{"ljpeg12_odd_width", KRX_CODING_LJPEG, 12, 33, 8, 0, 0},
                      pixel_case{"ljpeg14_odd_height", KRX_CODING_LJPEG, 14, 16, 7, 0, 0},
                      pixel_case{"ljpeg14_1x1", KRX_CODING_LJPEG, 14, 1, 1, 0, 0}),
    [](const ::testing::TestParamInfo<pixel_case>& i) { return std::string(i.param.name); });

TEST(raw_data, packed_fourteen_bit_8x2_reads_fifteen_words_at_end_of_file) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 1;
    s.width = 8;
    s.height = 2;
    s.bits_per_pixel = 14;
    ASSERT_TRUE(write_recording(s));
    frame_headers h;
    ASSERT_EQ(krx_get_frame_headers(s.path, 0, &h), 1);
    // 16 samples of 14 bits are 224 bits, or 28 bytes in 14 words, after a 32-byte header. The
    // last sample starts at bit 210 in word 13, so a reader that loads two words per sample also
    // asks for word 14, the fifteenth, which is past the payload.
    EXPECT_EQ(h.vidf.header.block_size, 32u + 28u);
    EXPECT_EQ(read_frame(s.path, 0), frame_samples(s, 0));
}

// The last slice of a large frame ends at the end of the file: its slack
// lies past it and reads as zero.
TEST(raw_data, packed_frame_of_several_slices_reads_to_the_end_of_file) {
    // At these depths the 280700 samples end inside a word. With 10 bits they take 2807000 bits,
    // which is 175437.5 words, so the final word is half padding.
    for (int bits : {10, 13, 14}) {
        recording_dir dir;
        krx_recording_plan s = dir.plan("clip.KRX");
        s.frame_count = 1;
        s.width = 700;
        s.height = 401;
        s.bits_per_pixel = bits;
        ASSERT_TRUE(write_recording(s));
        EXPECT_EQ(read_frame(s.path, 0), frame_samples(s, 0)) << bits << " bits";
    }
}

// A recording with one hand-made frame payload and the given coding.
std::string write_frame_payload(const recording_dir& dir, uint16_t coding, const krx_bytes& payload, uint16_t w,
                                uint16_t h, int bits) {
    // The name is the same on each call, so a second recording in one directory takes the place of
    // the first. Callers that loop remove the index file before reading, since an index from the
    // previous recording would describe other blocks.
    std::string p = dir.file("one.KRX");
    rawi_block r = {};
    r.frame_width = w;
    r.frame_height = h;
    r.bits_per_pixel = bits;
    write_blocks(p, {build_krxi(1, 0, coding, 0, 25, 1), build_record_block(KRX_TYPE_RAWI, 1, &r, sizeof r),
                     build_vidf(10, 0, payload)});
    return p;
}

TEST(raw_data, corrupt_lzma_leaves_the_buffer_unchanged) {
    recording_dir dir;
    std::vector<uint16_t> samples(64 * 16);
    // The remainder keeps the values within 12 bits, so packing loses nothing.
    for (size_t i = 0; i < samples.size(); i++) samples[i] = uint16_t(i * 37 % 4096);
    krx_bytes good = lzma_payload(pack_bits(samples, 12));
    // The cases below copy the first 20 bytes, and a shorter stream would make that range run past
    // its end.
    ASSERT_GT(good.size(), 20u);
    // A whole stream of half the frame that declares the whole frame: it
    // ends with its marker where the frame is half done.
    const krx_bytes packed = pack_bits(samples, 12);
    krx_bytes half = lzma_payload(krx_bytes(packed.begin(), packed.begin() + 768));
    // The first four bytes of the payload declare the unpacked size. Copying them from the full
    // stream makes the half stream claim 1536 bytes, which is 1024 samples of 12 bits, while it
    // holds 768.
    std::memcpy(half.data(), good.data(), 4);
    // The garbage starts at byte 9, after the four size bytes and the five LZMA property bytes, so
    // it reaches the decoder with a valid header. Byte 4 is the first property byte; LZMA allows
    // values below 225 there, so 0xFF is refused. Six bytes do not even hold the nine of the
    // header.
    struct {
        const char* name;
        krx_bytes payload;
        const char* message;
    } cases[] = {
        {"garbage_stream", [&] { krx_bytes b = good; for (size_t i = 9; i < b.size(); i++) b[i] = uint8_t(i * 71); return b; }(),
         "LZMA Failed!\n"},
        {"cut_stream", krx_bytes(good.begin(), good.begin() + 20), "LZMA Failed!\n"},
        {"bad_properties", [&] { krx_bytes b = good; b[4] = 0xFF; return b; }(), "LZMA Failed!\n"},
        {"shorter_than_its_header", krx_bytes(good.begin(), good.begin() + 6), "LZMA Failed!\n"},
        {"ends_before_the_frame", half, "get_image_data: LZMA payload decodes to 768 bytes, the frame needs 1536\n"},
    };
    for (const auto& c : cases) {
        std::string p = write_frame_payload(dir, KRX_CODING_LZMA, c.payload, 64, 16, 12);
        unlink(index_file_name(p).c_str());
        testing::internal::CaptureStderr();
        std::vector<uint16_t> out = read_frame(p, 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
        // A failed frame must not be half written: the caller's buffer still holds SENTINEL
        // throughout, even for the stream that decodes halfway.
        EXPECT_EQ(out, std::vector<uint16_t>(samples.size(), SENTINEL)) << c.name;
    }
}

// The frame's size must come from its payload, not from the RAWI block
// alone: a frame that its payload cannot fill, or larger than any sensor
// makes, is refused before anything of the frame's size is allocated.
TEST(raw_data, frames_larger_than_their_payload_are_refused) {
    recording_dir dir;
    std::vector<uint16_t> samples(32 * 8, 0x3FFF);
    // 256 samples of 14 bits are 3584 bits, or 448 bytes, and the half payload has 224. These are
    // the numbers in the messages below.
    krx_bytes packed = pack_bits(samples, 14);
    krx_bytes half(packed.begin(), packed.begin() + packed.size() / 2);
    // 16385x8 has fewer pixels than 4096x4096, which gets as far as the payload check, so it is
    // refused for its width and not its pixel count. The sensor limit is tested first: 32767x32767
    // is also far too large for its 448 bytes, but the message names the sensor.
    struct {
        const char* name;
        uint16_t coding;
        krx_bytes payload;
        uint16_t width, height;
        std::string message;
    } cases[] = {
        {"packed_short", 0, half, 32, 8, "get_image_data: a 32x8 frame of 14 bits needs 448 bytes, its payload holds 224\n"},
        {"packed_huge", 0, packed, 4096, 4096,
         "get_image_data: a 4096x4096 frame of 14 bits needs 29360128 bytes, its payload holds 448\n"},
        {"packed_beyond_any_sensor", 0, packed, 32767, 32767,
         "get_image_data: a frame of 32767x32767 is larger than any sensor makes\n"},
        {"lzma_short_count", KRX_CODING_LZMA, lzma_payload(half), 32, 8,
         "get_image_data: LZMA payload declares 224 bytes, a 32x8 frame of 14 bits needs 448\n"},
        {"lzma_huge", KRX_CODING_LZMA, lzma_payload(packed), 4096, 4096,
         "get_image_data: LZMA payload declares 448 bytes, a 4096x4096 frame of 14 bits needs 29360128\n"},
        {"lzma_wider_than_any_sensor", KRX_CODING_LZMA, lzma_payload(packed), 16385, 8,
         "get_image_data: a frame of 16385x8 is larger than any sensor makes\n"},
        {"lzma_more_pixels_than_any_sensor", KRX_CODING_LZMA, lzma_payload(packed), 16384, 16384,
         "get_image_data: a frame of 16384x16384 is larger than any sensor makes\n"},
    };
    for (const auto& c : cases) {
        std::string p = write_frame_payload(dir, c.coding, c.payload, c.width, c.height, 14);
        unlink(index_file_name(p).c_str());
        frame_headers h;
        // The headers must still read correctly, so that the refusal comes from the payload checks
        // and not from parsing.
        ASSERT_EQ(krx_get_frame_headers(p, 0, &h), 1) << c.name;
        std::unique_ptr<chunk_list> chunks = load_chunks(p);
        testing::internal::CaptureStderr();
        frame_payload payload;
        EXPECT_FALSE(read_frame_payload(h, chunk_file(*chunks, 0), size_t(c.width) * c.height * 2, &payload)) << c.name;
        EXPECT_FALSE(frame_fits_payload(h, chunk_file(*chunks, 0), size_t(c.width) * c.height * 2)) << c.name;
        // Both functions are called with the same frame and each reports the reason itself, hence
        // the message twice.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message + c.message) << c.name;
        // Whatever was read before the refusal is bounded by the payload in the file, not by the
        // claimed frame size.
        EXPECT_TRUE(payload.compressed.size() <= c.payload.size()) << c.name;
    }
}

TEST(raw_data, payload_running_past_the_file_is_refused) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 2;
    s.width = 16;
    s.height = 4;
    s.video_coding = KRX_CODING_LZMA;
    ASSERT_TRUE(write_recording(s));
    std::vector<uint8_t> bytes = read_file(s.path);
    frame_headers h;
    ASSERT_EQ(krx_get_frame_headers(s.path, 1, &h), 1);
    // The offset comes from the intact file. Keeping 40 bytes leaves the 32-byte block header and
    // 8 bytes of payload, so the block still announces more than the file holds.
    bytes.resize(size_t(h.vidf_offset) + 40);  // frame 1 loses most of its payload
    ASSERT_TRUE(write_file(s.path, bytes));
    testing::internal::CaptureStderr();
    std::vector<uint16_t> out = read_frame(s.path, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("get_image_data: frame payload at"), std::string::npos) << err;
    EXPECT_NE(err.find("runs past the end of the file"), std::string::npos) << err;
    EXPECT_EQ(out, std::vector<uint16_t>(64, SENTINEL));
}

TEST(raw_data, payload_gap_larger_than_the_block_is_refused) {
    recording_dir dir;
    krx_bytes vidf = build_vidf(10, 0, krx_bytes(64, 0));
    uint32_t gap = 1000;
    // Byte 28 of the block holds the payload gap. The block has 32 + 64 = 96 bytes, so skipping
    // 1000 after the header would leave a negative payload size.
    std::memcpy(vidf.data() + 28, &gap, 4);
    std::string p = dir.file("gap.KRX");
    rawi_block r = {};
    r.frame_width = 4;
    r.frame_height = 4;
    r.bits_per_pixel = 12;
    // The same message is expected for the three codings, so the gap has to be checked before the
    // payload is handed to a decoder.
    for (uint16_t coding : {uint16_t(0), KRX_CODING_LZMA, KRX_CODING_LJPEG}) {
        ASSERT_TRUE(write_blocks(p, {build_krxi(1, 0, coding, 0, 25, 1), build_record_block(KRX_TYPE_RAWI, 1, &r, sizeof r), vidf}));
        unlink(index_file_name(p).c_str());
        testing::internal::CaptureStderr();
        std::vector<uint16_t> out = read_frame(p, 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "get_image_data: frame block of 96 bytes is too small for its payload gap of 1000 bytes\n");
        EXPECT_EQ(out, std::vector<uint16_t>(16, SENTINEL));
    }
}

TEST(raw_data, unsupported_bit_depth_is_refused) {
    recording_dir dir;
    // 0 and 17 lie just outside the depths 1 to 16 that unpack_bits is tested with, and -3 covers
    // the signed field. The 64 payload bytes would be enough even for 17 bits, which need 34, so
    // the size is not what fails.
    for (int bits : {0, 17, -3}) {
        std::string p = write_frame_payload(dir, 0, krx_bytes(64, 0xFF), 4, 4, bits);
        unlink(index_file_name(p).c_str());
        testing::internal::CaptureStderr();
        std::vector<uint16_t> out = read_frame(p, 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "get_image_data: unsupported bits per pixel: " + std::to_string(bits) + "\n");
        EXPECT_EQ(out, std::vector<uint16_t>(16, SENTINEL));
    }
}

TEST(raw_data, missing_file_is_reported) {
    frame_headers h = {};
    h.chunk_number = 3;
    // A valid depth, so that the absent file is the only thing wrong with these headers.
    h.rawi.bits_per_pixel = 12;
    std::vector<uint16_t> out(4, SENTINEL);
    testing::internal::CaptureStderr();
    get_image_data(h, nullptr, out.data(), 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "get_image_data: the file of chunk 3 is not open\n");
    EXPECT_EQ(out, std::vector<uint16_t>(4, SENTINEL));
}

// Probes the encoder with a tiny valid frame. An empty result is how it refuses, so tests that
// need a real stream can skip instead of failing.
bool have_ljpeg_encoder() {
    uint16_t s[4] = {1, 2, 3, 4};
    return !ljpeg_encode(s, 2, 2, 12, 1).empty();
}

// Builds the payload as four bytes of declared size followed by the stream. The size is a
// parameter and not computed here, so a test can declare a wrong one.
krx_bytes ljpeg_stream_payload(const std::vector<uint16_t>& stream_samples, int w, int h, uint32_t expected) {
    std::vector<uint8_t> stream = ljpeg_encode(stream_samples.data(), w, h, 14, 1);
    krx_bytes payload(4 + stream.size());
    std::memcpy(payload.data(), &expected, 4);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!stream.empty()) std::memcpy(payload.data() + 4, stream.data(), stream.size());
    return payload;
}

TEST(raw_data, lossless_jpeg_quadrants_are_deinterleaved) {
    if (!have_ljpeg_encoder()) GTEST_SKIP() << "no lossless JPEG encoder";
    recording_dir dir;
    // Decoded rows (a b c d) (e f g h) -> (a c b d) (e g f h).
    std::vector<uint16_t> decoded = {1, 2, 3, 4, 5, 6, 7, 8};
    // The declared size is 8 samples of 2 bytes, 16. With two rows the row order does not change,
    // so this case shows the column order alone.
    std::string p = write_frame_payload(dir, KRX_CODING_LJPEG, ljpeg_stream_payload(decoded, 4, 2, 16), 4, 2, 14);
    EXPECT_EQ(read_frame(p, 0), (std::vector<uint16_t>{1, 3, 2, 4, 5, 7, 6, 8}));
    // Height 4: decoded rows 0 1 2 3 go to output rows 0 2 1 3.
    std::vector<uint16_t> tall = {10, 11, 20, 21, 30, 31, 40, 41};
    // With two columns the column order does not change, so this case shows the row order alone.
    p = write_frame_payload(dir, KRX_CODING_LJPEG, ljpeg_stream_payload(tall, 2, 4, 16), 2, 4, 14);
    unlink(index_file_name(p).c_str());
    EXPECT_EQ(read_frame(p, 0), (std::vector<uint16_t>{10, 11, 30, 31, 20, 21, 40, 41}));
    // Odd sizes: the first ceil(n/2) rows and columns are the even ones.
    // Decoded rows (1 2 3) (4 5 6) (7 8 9) -> (1 3 2) (7 9 8) (4 6 5).
    std::vector<uint16_t> odd = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    p = write_frame_payload(dir, KRX_CODING_LJPEG, ljpeg_stream_payload(odd, 3, 3, 18), 3, 3, 14);
    unlink(index_file_name(p).c_str());
    EXPECT_EQ(read_frame(p, 0), (std::vector<uint16_t>{1, 3, 2, 7, 9, 8, 4, 6, 5}));
}

TEST(raw_data, lossless_jpeg_size_mismatch_is_reported_and_still_rendered) {
    if (!have_ljpeg_encoder()) GTEST_SKIP() << "no lossless JPEG encoder";
    recording_dir dir;
    std::vector<uint16_t> decoded = {1, 2, 3, 4, 5, 6, 7, 8};
    // The stream decodes to 16 bytes but the payload declares 99. The stream's own dimensions
    // still match the frame, so the difference is reported and the pixels are delivered.
    std::string p = write_frame_payload(dir, KRX_CODING_LJPEG, ljpeg_stream_payload(decoded, 4, 2, 99), 4, 2, 14);
    testing::internal::CaptureStderr();
    std::vector<uint16_t> out = read_frame(p, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LJ92: non-critical internal error occurred: frame size mismatch (16 != 99)\n");
    EXPECT_EQ(out, (std::vector<uint16_t>{1, 3, 2, 4, 5, 7, 6, 8}));
}

TEST(raw_data, lossless_jpeg_of_another_sample_count_is_refused) {
    if (!have_ljpeg_encoder()) GTEST_SKIP() << "no lossless JPEG encoder";
    recording_dir dir;
    // The sample count decides, not the shape: 16x1 fills a 4x4 frame, while 3x5 is one sample
    // short. An 8x8 stream for a 2x2 frame would put 64 samples into room for 4.
    struct {
        int stream_w, stream_h, frame_w, frame_h;
        bool accepted;
    } cases[] = {{2, 2, 8, 8, false}, {8, 8, 2, 2, false}, {3, 5, 4, 4, false}, {16, 1, 4, 4, true}};
    for (const auto& c : cases) {
        // One constant value hides the reordering of rows and columns, so the accepted case checks
        // just that the whole frame is written.
        std::vector<uint16_t> decoded(size_t(c.stream_w) * c.stream_h, 77);
        std::string p = write_frame_payload(dir, KRX_CODING_LJPEG,
                                            ljpeg_stream_payload(decoded, c.stream_w, c.stream_h, uint32_t(decoded.size() * 2)),
                                            uint16_t(c.frame_w), uint16_t(c.frame_h), 14);
        unlink(index_file_name(p).c_str());
        testing::internal::CaptureStderr();
        std::vector<uint16_t> out = read_frame(p, 0);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(out.size(), size_t(c.frame_w) * c.frame_h);
        if (c.accepted) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(out, std::vector<uint16_t>(out.size(), 77));
        } else {
            char message[160];
            snprintf(message, sizeof message, "get_image_data: LJ92: a stream of %dx%d samples cannot fill a %dx%d frame\n",
                     c.stream_w, c.stream_h, c.frame_w, c.frame_h);
            EXPECT_EQ(err, message);
            EXPECT_EQ(out, std::vector<uint16_t>(out.size(), SENTINEL));
        }
    }
}

TEST(raw_data, corrupt_lossless_jpeg_leaves_the_buffer_unchanged) {
    recording_dir dir;
    // The bytes 0x5A contain no 0xFF, so the decoder finds no marker at all. The stream is
    // hand-made, which is why this test runs without the encoder.
    krx_bytes payload(4 + 40, 0x5A);
    // The right size for 4x4 samples of 2 bytes, so the declared size is not the cause of the
    // failure.
    uint32_t e = 32;
    std::memcpy(payload.data(), &e, 4);
    std::string p = write_frame_payload(dir, KRX_CODING_LJPEG, payload, 4, 4, 14);
    testing::internal::CaptureStderr();
    std::vector<uint16_t> out = read_frame(p, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("get_image_data: LJ92: Failed ("), std::string::npos) << err;
    EXPECT_EQ(out, std::vector<uint16_t>(16, SENTINEL));
}

}  // namespace
