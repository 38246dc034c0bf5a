// Lossless JPEG decoder: the layers (Huffman table, bit pump, marker parser,
// scan decoder) on hand-built bytes, and round trips through the writer's
// encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "container/ljpeg_bit_pump.h"
#include "container/ljpeg_huffman.h"
#include "container/lossless_jpeg.h"
#include "krx_writer/ljpeg_encoder.h"

namespace {

using bytes = std::vector<uint8_t>;

// A stream assembled from its parts, so each case changes one field.
struct stream_parts {
    int precision = 8;
    int width = 1;
    int height = 1;
    int predictor = 1;
    // Code counts for lengths 1..16 and the categories in code order.
    std::vector<uint8_t> counts = {1};  // one code "0" ...
    std::vector<uint8_t> symbols = {0};  // ... for difference 0
    bytes scan;                          // entropy-coded data
    bool with_dht = true;
    bool with_sof = true;
    bool with_sos = true;
};

void put_u16(bytes& out, unsigned v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

bytes build(const stream_parts& p) {
    bytes out = {0xFF, 0xD8};
    if (p.with_dht) {
        out.insert(out.end(), {0xFF, 0xC4});
        put_u16(out, unsigned(19 + p.symbols.size()));
        out.push_back(0);
        for (int l = 0; l < 16; l++) out.push_back(l < int(p.counts.size()) ? p.counts[size_t(l)] : 0);
        out.insert(out.end(), p.symbols.begin(), p.symbols.end());
    }
    if (p.with_sof) {
        out.insert(out.end(), {0xFF, 0xC3, 0x00, 0x0B, uint8_t(p.precision)});
        put_u16(out, unsigned(p.height));
        put_u16(out, unsigned(p.width));
        out.insert(out.end(), {0x01, 0x01, 0x11, 0x00});
    }
    if (p.with_sos) {
        out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, uint8_t(p.predictor), 0x00, 0x00});
        out.insert(out.end(), p.scan.begin(), p.scan.end());
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

struct opened {
    int result = 0;
    lossless_jpeg_ptr decoder;
    int width = 0, height = 0, precision = 0;
};

opened open_stream(const bytes& s) {
    opened o;
    o.result = lossless_jpeg_open(s.data(), s.size(), &o.decoder, &o.width, &o.height, &o.precision);
    return o;
}

// Opens and decodes; returns the decode result (or the open result when
// opening fails) and the samples.
int decode_all(const bytes& s, std::vector<uint16_t>* samples) {
    opened o = open_stream(s);
    if (o.result != LJ92_OK) return o.result;
    samples->assign(size_t(o.width) * size_t(o.height), 0xDEAD);
    return lossless_jpeg_decode(o.decoder.get(), samples->data());
}

// ---- Huffman table ---------------------------------------------------------

TEST(LjpegHuffman, TwoCodesOfLengthTwoFillHalfTheTable) {
    const uint8_t counts[16] = {0, 2};
    const uint8_t symbols[] = {5, 9};
    ljpeg_huffman_table t;
    ASSERT_EQ(ljpeg_build_huffman(counts, symbols, 2, &t), LJ92_OK);
    EXPECT_EQ(t.max_length, 2);
    EXPECT_EQ(t.entries[0], (5 << 8) | 2);
    EXPECT_EQ(t.entries[1], (9 << 8) | 2);
    EXPECT_EQ(t.entries[2], 0);  // no code starts with 10 or 11
    EXPECT_EQ(t.entries[3], 0);
}

TEST(LjpegHuffman, MixedLengthsAreCanonical) {
    const uint8_t counts[16] = {1, 1, 2};  // 0, 10, 110, 111
    const uint8_t symbols[] = {0, 1, 2, 3};
    ljpeg_huffman_table t;
    ASSERT_EQ(ljpeg_build_huffman(counts, symbols, 4, &t), LJ92_OK);
    ASSERT_EQ(t.max_length, 3);
    const uint16_t expected[8] = {0x0001, 0x0001, 0x0001, 0x0001, 0x0102, 0x0102, 0x0203, 0x0303};
    for (int i = 0; i < 8; i++) EXPECT_EQ(t.entries[size_t(i)], expected[i]) << "index " << i;
}

TEST(LjpegHuffman, LookupReadsCodeAndExtraBitsAtOnceWhereTheyFit) {
    // With L = 3, "0" and its two extra bits fit the looked-up bits; a
    // 3-bit code with category 5 doesn't.
    const uint8_t counts[16] = {1, 1, 2};  // 0, 10, 110, 111
    const uint8_t symbols[] = {2, 0, 16, 5};
    ljpeg_huffman_table t;
    ASSERT_EQ(ljpeg_build_huffman(counts, symbols, 4, &t), LJ92_OK);
    struct row {
        uint32_t index;
        int used;  // 0: the extra bits lie beyond the 3 looked-up bits
        int difference;
    } rows[] = {
        {0b000, 3, -3}, {0b001, 3, -2}, {0b010, 3, 2}, {0b011, 3, 3},  // "0" + 2 bits
        {0b100, 2, 0},  {0b101, 2, 0},                                 // "10"
        {0b110, 3, 32768},                                             // "110", no extra bits
        {0b111, 0, 0},                                                 // "111" + 5 bits
    };
    for (const row& r : rows) {
        const uint32_t e = t.lookup[r.index];
        EXPECT_EQ(ljpeg_lookup_used(e), r.used) << "index " << r.index;
        if (r.used) {
            EXPECT_EQ(ljpeg_lookup_difference(e), r.difference) << "index " << r.index;
        }
        EXPECT_EQ(ljpeg_lookup_code_length(e), t.entries[r.index] & 0xFF) << "index " << r.index;
        EXPECT_EQ(ljpeg_lookup_category(e), t.entries[r.index] >> 8) << "index " << r.index;
    }
}

TEST(LjpegHuffman, MoreCodesThanTheTableHoldsStopWhenFull) {
    const uint8_t counts[16] = {0, 6};  // 4 fit in two bits
    const uint8_t symbols[] = {1, 2, 3, 4, 5, 6};
    ljpeg_huffman_table t;
    ASSERT_EQ(ljpeg_build_huffman(counts, symbols, 6, &t), LJ92_OK);
    ASSERT_EQ(t.max_length, 2);
    EXPECT_EQ(t.entries[3], (4 << 8) | 2);
}

TEST(LjpegHuffman, RejectsTablesItCannotDecode) {
    struct row {
        const char* name;
        uint8_t counts[16];
        bytes symbols;
    } rows[] = {
        {"no codes at all", {}, {}},
        {"category above 16", {1}, {17}},
        {"fewer symbols than counted", {0, 3}, {1, 2}},
    };
    for (const row& r : rows) {
        ljpeg_huffman_table t;
        EXPECT_EQ(ljpeg_build_huffman(r.counts, r.symbols.data(), r.symbols.size(), &t), LJ92_CORRUPT) << r.name;
    }
}

// ---- Bit pump --------------------------------------------------------------

TEST(LjpegBitPump, StuffedFFContributesEightBits) {
    const uint8_t data[] = {0xFF, 0x00, 0xAB, 0xCD};
    ljpeg_bit_pump p{data, sizeof data};
    ljpeg_refill(p);
    EXPECT_EQ(p.count, 8);
    EXPECT_EQ(p.buffer, 0xFFu);
    EXPECT_EQ(p.position, 2u);
    ljpeg_refill(p);
    EXPECT_EQ(p.buffer, 0xFFABCDu);
    EXPECT_EQ(p.position, 4u);
}

TEST(LjpegBitPump, FFInSecondByteSkipsItsStuffing) {
    const uint8_t data[] = {0x12, 0xFF, 0x00, 0x34, 0x56};
    ljpeg_bit_pump p{data, sizeof data};
    ljpeg_refill(p);
    EXPECT_EQ(p.count, 16);
    EXPECT_EQ(p.buffer, 0x12FFu);
    EXPECT_EQ(p.position, 3u);  // three bytes consumed
    ljpeg_refill(p);
    EXPECT_EQ(p.buffer, 0x12FF3456u);
}

TEST(LjpegBitPump, ReadsZerosAtAndPastTheEnd) {
    const uint8_t data[] = {0x00, 0x00, 0x00, 0xA5, 0xEE};
    ljpeg_bit_pump p{data, 4};  // 0xEE lies outside the stream
    p.position = 3;
    ljpeg_refill(p);
    EXPECT_EQ(p.buffer, 0xA500u);
    ljpeg_refill(p);
    EXPECT_EQ(p.buffer, 0xA5000000u);
    EXPECT_EQ(p.position, 7u);
}

TEST(LjpegBitPump, DifferencesFollowTheCategoryRule) {
    // Codes: category 0 "0", category 2 "10", category 16 "11".
    const uint8_t counts[16] = {1, 2};
    const uint8_t symbols[] = {0, 2, 16};
    ljpeg_huffman_table t;
    ASSERT_EQ(ljpeg_build_huffman(counts, symbols, 3, &t), LJ92_OK);
    // 0 | 10 11 | 10 00 | 11 | 10 01 | 0 -> 0101 1100 0111 0010 = 0x5C 0x72
    const uint8_t data[] = {0x5C, 0x72};
    ljpeg_bit_pump p{data, sizeof data};
    const int expected[] = {0, 3, -3, 32768, -2, 0};
    for (int e : expected) {
        int d = 99;
        ASSERT_TRUE(ljpeg_read_difference(p, t, &d));
        EXPECT_EQ(d, e);
    }
}

TEST(LjpegBitPump, UncoveredBitsAreNotACode) {
    const uint8_t counts[16] = {1};  // only "0"
    const uint8_t symbols[] = {0};
    ljpeg_huffman_table t;
    ASSERT_EQ(ljpeg_build_huffman(counts, symbols, 1, &t), LJ92_OK);
    const uint8_t data[] = {0x80, 0x00};
    ljpeg_bit_pump p{data, sizeof data};
    int d;
    EXPECT_FALSE(ljpeg_read_difference(p, t, &d));
}

// ---- Opening ---------------------------------------------------------------

TEST(LjpegOpen, ReportsTheFrameHeader) {
    stream_parts p;
    p.precision = 14;
    p.width = 300;
    p.height = 2;
    p.scan.assign(80, 0x00);
    opened o = open_stream(build(p));
    ASSERT_EQ(o.result, LJ92_OK);
    EXPECT_EQ(o.width, 300);
    EXPECT_EQ(o.height, 2);
    EXPECT_EQ(o.precision, 14);
}

TEST(LjpegOpen, RejectsCorruptStreams) {
    struct row {
        const char* name;
        bytes stream;
    };
    stream_parts ok;
    ok.scan = {0x00};
    const bytes good = build(ok);
    auto changed = [&](auto edit) {
        stream_parts p = ok;
        edit(p);
        return build(p);
    };
    bytes sos_too_many_components = good;
    sos_too_many_components[good.size() - 9] = 0x04;  // Ns = 4 doesn't fit a length of 8
    bytes dht_symbols_past_segment = good;
    dht_symbols_past_segment[8] = 0x05;  // five codes of length 2, but one symbol present
    bytes comment_past_end = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x40, 0x00, 0x00};
    bytes truncated_header(good.begin(), good.begin() + 30);
    const row rows[] = {
        {"empty", {}},
        {"no 0xFF at all", {0x00, 0x12, 0x34, 0x56}},
        {"first marker is not SOI", {0xFF, 0xC4, 0xFF, 0xD8, 0xFF, 0xD9}},
        {"SOI at the very end", {0x00, 0xFF, 0xD8}},
        {"EOI without a scan", changed([](stream_parts& p) { p.with_sos = false; })},
        {"no frame header", changed([](stream_parts& p) { p.with_sof = false; })},
        {"no Huffman table", changed([](stream_parts& p) { p.with_dht = false; })},
        {"width 0", changed([](stream_parts& p) { p.width = 0; })},
        {"height 0", changed([](stream_parts& p) { p.height = 0; })},
        {"precision 0", changed([](stream_parts& p) { p.precision = 0; })},
        {"precision 17", changed([](stream_parts& p) { p.precision = 17; })},
        {"frame far larger than the stream", changed([](stream_parts& p) { p.width = p.height = 60000; })},
        {"scan header with more components than its length", sos_too_many_components},
        {"Huffman counts beyond the segment", dht_symbols_past_segment},
        {"segment running past the end", comment_past_end},
        {"header cut short", truncated_header},
    };
    for (const row& r : rows) {
        opened o = open_stream(r.stream);
        EXPECT_EQ(o.result, LJ92_CORRUPT) << r.name;
        EXPECT_EQ(o.decoder, nullptr) << r.name;
    }
}

TEST(LjpegOpen, SkipsUnknownSegments) {
    stream_parts p;
    p.scan = {0x00};
    bytes s = build(p);
    const bytes comment = {0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'};
    s.insert(s.begin() + 2, comment.begin(), comment.end());
    std::vector<uint16_t> samples;
    EXPECT_EQ(decode_all(s, &samples), LJ92_OK);
}

// ---- Decoding --------------------------------------------------------------

TEST(LjpegDecode, WithoutDecoderIsAnError) { EXPECT_EQ(lossless_jpeg_decode(nullptr, nullptr), LJ92_NO_DECODER); }

TEST(LjpegDecode, FirstSampleStartsMidRange) {
    stream_parts p;
    p.precision = 14;
    p.scan = {0x00};  // difference 0
    std::vector<uint16_t> samples;
    ASSERT_EQ(decode_all(build(p), &samples), LJ92_OK);
    EXPECT_EQ(samples, std::vector<uint16_t>{8192});
}

TEST(LjpegDecode, PredictorOneUsesLeftInRowZeroAndAboveInColumnZero) {
    // Codes: category 0 "0", 1 "10", 2 "11". 3x2 frame, 8 bits.
    // Row 0: 128 (+0), 129 (+1), 127 (-2); row 1: 131 (above +3), 131 (+0), 130 (-1).
    // 0 | 10 1 | 11 01 | 11 11 | 0 | 10 0 -> 0101 1101 1111 0100
    stream_parts p;
    p.width = 3;
    p.height = 2;
    p.counts = {1, 2};
    p.symbols = {0, 1, 2};
    p.scan = {0x5D, 0xF4};
    std::vector<uint16_t> samples;
    ASSERT_EQ(decode_all(build(p), &samples), LJ92_OK);
    EXPECT_EQ(samples, (std::vector<uint16_t>{128, 129, 127, 131, 131, 130}));
}

TEST(LjpegDecode, StuffedBytesInTheScan) {
    // Codes: category 0 "0", category 8 "1". Eight samples of difference 0
    // make the byte 0x00; then "1" and the extra bits 11111111 make 0xFF 0x80,
    // where the 0xFF is stuffed: 0x00 0xFF 0x00 0x80.
    stream_parts p;
    p.width = 9;
    p.counts = {2};
    p.symbols = {0, 8};
    p.scan = {0x00, 0xFF, 0x00, 0x80};
    std::vector<uint16_t> samples;
    ASSERT_EQ(decode_all(build(p), &samples), LJ92_OK);
    std::vector<uint16_t> expected(8, 128);
    expected.push_back(128 + 255);
    EXPECT_EQ(samples, expected);
}

TEST(LjpegDecode, PredictorAboveSevenIsCorrupt) {
    stream_parts p;
    p.predictor = 8;
    p.scan = {0x00};
    std::vector<uint16_t> samples;
    EXPECT_EQ(decode_all(build(p), &samples), LJ92_CORRUPT);
}

TEST(LjpegDecode, BitsNoCodeCoversAreCorrupt) {
    stream_parts p;
    p.width = 4;
    p.scan = {0x3F};  // "00" then a "1" that no code starts with
    std::vector<uint16_t> samples;
    EXPECT_EQ(decode_all(build(p), &samples), LJ92_CORRUPT);
    EXPECT_EQ(samples[0], 128);  // samples before the fault stay written
    EXPECT_EQ(samples[1], 128);
}

// Every bit is a sample here (codes "0" and "1", both difference 0), and the
// scan is one byte 0x00 before the EOI marker. The first refill takes 0x00
// 0xFF and skips the D9 (16 bits, position at the end); the second reads two
// zero bytes past the end (position = end + 2). So 16 samples come from
// inside the stream, the 17th from beyond it.
TEST(LjpegDecode, EndOfDataMargins) {
    struct row {
        const char* name;
        int predictor, width, height;
        int expected;
    } rows[] = {
        {"all bits inside the stream", 1, 16, 1, LJ92_OK},
        {"last sample from the zeros past the end", 1, 17, 1, LJ92_OK},
        {"samples remain once two bytes past the end", 1, 18, 1, LJ92_CORRUPT},
        {"first row of predictor 6 is tested per sample", 6, 18, 1, LJ92_CORRUPT},
        {"predictor 6 tests rows, the last finishes from zeros", 6, 6, 3, LJ92_OK},
        {"predictor 6 row ending past the margin with rows left", 6, 9, 3, LJ92_CORRUPT},
    };
    for (const row& r : rows) {
        stream_parts p;
        p.predictor = r.predictor;
        p.width = r.width;
        p.height = r.height;
        p.counts = {2};
        p.symbols = {0, 0};
        p.scan = {0x00};
        std::vector<uint16_t> samples;
        EXPECT_EQ(decode_all(build(p), &samples), r.expected) << r.name;
    }
}

// A one-row predictor-6 frame whose look-ahead fetches the EOI marker: the
// read position lands on the end of the stream after the only sample, which
// must not count as data running out.
TEST(LjpegDecode, PredictorSixSingleRowEndingAtTheMarker) {
    stream_parts p;
    p.predictor = 6;
    p.scan = {0x7F};  // "0" and seven padding ones; the refill takes 0x7F 0xFF, skips D9
    std::vector<uint16_t> samples;
    EXPECT_EQ(decode_all(build(p), &samples), LJ92_OK);
    EXPECT_EQ(samples, std::vector<uint16_t>{128});
}

// ---- Round trips through the encoder --------------------------------------

// Smooth gradients plus noise, and now and then a jump across the whole range
// so the largest categories and the 16-bit wrap-around occur.
std::vector<uint16_t> test_frame(int width, int height, int precision, uint32_t seed) {
    std::vector<uint16_t> out(size_t(width) * size_t(height));
    const uint32_t max = (uint32_t(1) << precision) - 1;
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const uint32_t r = next() >> 8;
            uint32_t v = (uint32_t(x) * 37 + uint32_t(y) * 11) % (max + 1) + (r & 15);
            if ((r >> 4) % 61 == 0) v = (r >> 10) & max;
            out[size_t(y) * size_t(width) + size_t(x)] = uint16_t(v & max);
        }
    return out;
}

struct round_trip_case {
    int width;
    int height;
};

TEST(LjpegRoundTrip, EveryPredictorPrecisionAndSize) {
    const round_trip_case sizes[] = {{1, 1}, {5, 1}, {1, 7}, {2, 2}, {3, 5}, {17, 9}, {64, 32}, {333, 7}};
    for (int predictor = 1; predictor <= 7; predictor++)
        for (int precision : {8, 10, 12, 14, 16})
            for (const round_trip_case& c : sizes) {
                const std::string where = "predictor " + std::to_string(predictor) + ", precision " +
                                          std::to_string(precision) + ", " + std::to_string(c.width) + "x" +
                                          std::to_string(c.height);
                const std::vector<uint16_t> frame = test_frame(c.width, c.height, precision, uint32_t(predictor));
                const bytes s = ljpeg_encode(frame.data(), c.width, c.height, precision, predictor);
                ASSERT_FALSE(s.empty()) << where;
                opened o = open_stream(s);
                ASSERT_EQ(o.result, LJ92_OK) << where;
                EXPECT_EQ(o.width, c.width) << where;
                EXPECT_EQ(o.height, c.height) << where;
                EXPECT_EQ(o.precision, precision) << where;
                std::vector<uint16_t> decoded(frame.size());
                ASSERT_EQ(lossless_jpeg_decode(o.decoder.get(), decoded.data()), LJ92_OK) << where;
                EXPECT_EQ(decoded, frame) << where;
            }
}

TEST(LjpegRoundTrip, ConstantAndFullRangeFrames) {
    struct row {
        const char* name;
        int precision;
        uint16_t (*sample)(int x, int y);
    } rows[] = {
        {"black", 14, [](int, int) -> uint16_t { return 0; }},
        {"white", 16, [](int, int) -> uint16_t { return 65535; }},
        {"checker of extremes", 16, [](int x, int y) -> uint16_t { return (x + y) % 2 ? 65535 : 0; }},
        {"alternating 0 and 32768", 16, [](int x, int) -> uint16_t { return x % 2 ? 32768 : 0; }},
    };
    for (const row& r : rows)
        for (int predictor = 1; predictor <= 7; predictor++) {
            const int w = 23, h = 6;
            std::vector<uint16_t> frame(size_t(w * h));
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) frame[size_t(y * w + x)] = r.sample(x, y);
            std::vector<uint16_t> decoded;
            const bytes s = ljpeg_encode(frame.data(), w, h, r.precision, predictor);
            ASSERT_EQ(decode_all(s, &decoded), LJ92_OK) << r.name << ", predictor " << predictor;
            EXPECT_EQ(decoded, frame) << r.name << ", predictor " << predictor;
        }
}

// Category counts that grow like the Fibonacci numbers make an unlimited
// optimal code deeper than 16 bits; the encoder must still stay within 16.
TEST(LjpegRoundTrip, SkewedHistogramStillFitsSixteenBitCodes) {
    std::vector<int> differences;
    uint32_t a = 1, b = 1;
    for (int category = 16; category >= 0; category--) {
        const int d = category == 0 ? 0 : category == 16 ? 32768 : 1 << (category - 1);
        for (uint32_t n = 0; n < a; n++) differences.push_back(d);
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    // One row with predictor 1: each sample is the previous plus its difference.
    std::vector<uint16_t> frame;
    uint16_t value = 32768;
    for (int d : differences) frame.push_back(value = uint16_t(value + d));
    const int width = int(frame.size());
    const bytes s = ljpeg_encode(frame.data(), width, 1, 16, 1);
    ASSERT_GT(s.size(), 21u);
    // DHT right after SOI: FF C4, length, class, then the 16 counts.
    ASSERT_EQ(s[3], 0xC4);
    int codes = 0;
    for (int l = 1; l <= 16; l++) codes += s[6 + size_t(l)];
    EXPECT_EQ(codes, 17);  // every category has a code
    std::vector<uint16_t> decoded;
    ASSERT_EQ(decode_all(s, &decoded), LJ92_OK);
    EXPECT_EQ(decoded, frame);
}

TEST(LjpegRoundTrip, StreamCutShortIsCorrupt) {
    for (int predictor : {1, 6}) {
        const int w = 64, h = 16;
        const std::vector<uint16_t> frame = test_frame(w, h, 14, 7);
        bytes s = ljpeg_encode(frame.data(), w, h, 14, predictor);
        s.resize(s.size() / 2);
        std::vector<uint16_t> decoded;
        EXPECT_EQ(decode_all(s, &decoded), LJ92_CORRUPT) << "predictor " << predictor;
    }
}

TEST(LjpegRoundTrip, EncoderRefusesWhatItCannotWrite) {
    const uint16_t one = 0;
    EXPECT_TRUE(ljpeg_encode(&one, 0, 1, 14, 1).empty());
    EXPECT_TRUE(ljpeg_encode(&one, 1, 1, 17, 1).empty());
    EXPECT_TRUE(ljpeg_encode(&one, 1, 1, 14, 0).empty());
    EXPECT_TRUE(ljpeg_encode(&one, 1, 1, 14, 8).empty());
}

}  // namespace
