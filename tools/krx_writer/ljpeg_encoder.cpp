#include "krx_writer/ljpeg_encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

constexpr int CATEGORIES = 17;  // 0..16
constexpr int RESERVED = CATEGORIES;  // keeps the all-ones code unused

// Same arithmetic as the decoder, so both see the same left neighbour (the
// computed value, not its low 16 bits).
int64_t predict(int predictor, int64_t ra, int64_t rb, int64_t rc) {
    switch (predictor) {
        case 1: return ra;
        case 2: return rb;
        case 3: return rc;
        case 4: return ra + rb - rc;
        case 5: return ra + ((rb - rc) >> 1);
        case 6: return rb + ((ra - rc) >> 1);
        default: return (ra + rb) >> 1;
    }
}

// Differences in -32767..32768 that bring each prediction to the sample
// modulo 2^16.
std::vector<int32_t> differences(const uint16_t* samples, int width, int height, int precision, int predictor) {
    const uint32_t mask = (uint32_t(1) << precision) - 1;
    std::vector<int32_t> out(size_t(width) * size_t(height));
    std::vector<uint16_t> above(static_cast<size_t>(width)), row(static_cast<size_t>(width));
    for (int y = 0; y < height; y++) {
        int64_t left = 0;
        for (int x = 0; x < width; x++) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            int64_t prediction;
            if (x == 0 && y == 0) prediction = int64_t(1) << (precision - 1);
            else if (x == 0) prediction = above[0];
            else if (y == 0) prediction = left;
            else prediction = predict(predictor, left, above[x], above[x - 1]);
            const uint16_t sample = uint16_t(samples[i] & mask);
            int32_t d = int32_t((uint32_t(sample) - uint32_t(prediction)) & 0xFFFF);
            if (d > 32768) d -= 65536;
            out[i] = d;
            left = prediction + d;
            row[size_t(x)] = sample;
        }
        std::swap(row, above);
    }
    return out;
}

int category_of(int32_t d) {
    if (d == 32768) return 16;
    uint32_t magnitude = uint32_t(d < 0 ? -d : d);
    int s = 0;
    while (magnitude) {
        s++;
        magnitude >>= 1;
    }
    return s;
}

struct huffman_code {
    std::array<uint8_t, 16> counts{};  // codes of lengths 1..16
    std::vector<uint8_t> symbols;      // in code order
    std::array<uint16_t, CATEGORIES> code{};
    std::array<uint8_t, CATEGORIES> length{};
};

// Optimal code lengths limited to 16 bits, with one reserved symbol of the
// lowest frequency so that no real code is all ones.
huffman_code build_huffman(const std::array<uint64_t, CATEGORIES>& histogram) {
    std::array<uint64_t, CATEGORIES + 1> freq{};
    for (int i = 0; i < CATEGORIES; i++) freq[size_t(i)] = histogram[size_t(i)];
    freq[RESERVED] = 1;
    std::array<int, CATEGORIES + 1> code_size{}, others{};
    others.fill(-1);
    for (;;) {
        // Least frequent (the highest index on ties, so the reserved symbol
        // ends up deepest), then the next least frequent.
        int c1 = -1, c2 = -1;
        for (int i = 0; i <= RESERVED; i++)
            if (freq[size_t(i)] && (c1 < 0 || freq[size_t(i)] <= freq[size_t(c1)])) c1 = i;
        for (int i = 0; i <= RESERVED; i++)
            if (freq[size_t(i)] && i != c1 && (c2 < 0 || freq[size_t(i)] <= freq[size_t(c2)])) c2 = i;
        if (c2 < 0) break;
        freq[size_t(c1)] += freq[size_t(c2)];
        freq[size_t(c2)] = 0;
        for (int c = c1;; c = others[size_t(c)]) {
            code_size[size_t(c)]++;
            if (others[size_t(c)] < 0) {
                others[size_t(c)] = c2;
                break;
            }
        }
        for (int c = c2; c >= 0; c = others[size_t(c)]) code_size[size_t(c)]++;
    }
    std::array<int, 33> bits{};
    for (int i = 0; i <= RESERVED; i++)
        if (code_size[size_t(i)]) bits[size_t(code_size[size_t(i)])]++;
    // Move the codes longer than 16 bits up the tree.
    for (int i = 32; i > 16; i--) {
        while (bits[size_t(i)] > 0) {
            int j = i - 2;
            while (bits[size_t(j)] == 0) j--;
            bits[size_t(i)] -= 2;
            bits[size_t(i - 1)]++;
            bits[size_t(j + 1)] += 2;
            bits[size_t(j)]--;
        }
    }
    int longest = 16;
    while (bits[size_t(longest)] == 0) longest--;
    bits[size_t(longest)]--;  // the reserved code

    huffman_code code_table;
    for (int l = 1; l <= 16; l++) code_table.counts[size_t(l - 1)] = uint8_t(bits[size_t(l)]);
    for (int size = 1; size <= 32; size++)
        for (int i = 0; i < CATEGORIES; i++)
            if (code_size[size_t(i)] == size) code_table.symbols.push_back(uint8_t(i));
    // Canonical codes: lengths from the adjusted counts, in symbol order.
    uint32_t next = 0;
    size_t k = 0;
    for (int l = 1; l <= 16; l++) {
        for (int n = 0; n < bits[size_t(l)]; n++, k++) {
            code_table.code[code_table.symbols[k]] = uint16_t(next++);
            code_table.length[code_table.symbols[k]] = uint8_t(l);
        }
        next <<= 1;
    }
    code_table.symbols.resize(k);
    return code_table;
}

// Entropy-coded bytes, MSB first, with a 0x00 after every 0xFF.
struct bit_writer {
    std::vector<uint8_t>& out;
    uint64_t buffer = 0;
    int count = 0;
    void put(uint32_t value, int bits) {
        if (bits == 0) return;
        buffer = (buffer << bits) | (value & ((uint32_t(1) << bits) - 1));
        count += bits;
        while (count >= 8) {
            const uint8_t byte = uint8_t(buffer >> (count - 8));
            out.push_back(byte);
            if (byte == 0xFF) out.push_back(0x00);
            count -= 8;
        }
        buffer &= (uint64_t(1) << count) - 1;
    }
    void flush() {
        if (count) put((uint32_t(1) << (8 - count)) - 1, 8 - count);  // pad with ones
    }
};

void put_u16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put_marker(std::vector<uint8_t>& out, uint8_t code) {
    out.push_back(0xFF);
    out.push_back(code);
}

}  // namespace

std::vector<uint8_t> ljpeg_encode(const uint16_t* samples, int width, int height, int precision, int predictor) {
    if (!samples || width < 1 || height < 1 || width > 65535 || height > 65535) return {};
    if (precision < 1 || precision > 16 || predictor < 1 || predictor > 7) return {};

    const std::vector<int32_t> diffs = differences(samples, width, height, precision, predictor);
    std::array<uint64_t, CATEGORIES> histogram{};
    for (int32_t d : diffs) histogram[size_t(category_of(d))]++;
    const huffman_code huffman = build_huffman(histogram);

    std::vector<uint8_t> out;
    out.reserve(diffs.size() * 2 + 128);
    put_marker(out, 0xD8);  // SOI

    put_marker(out, 0xC4);  // DHT: one DC table, class 0, id 0
    put_u16(out, unsigned(2 + 1 + 16 + huffman.symbols.size()));
    out.push_back(0x00);
    out.insert(out.end(), huffman.counts.begin(), huffman.counts.end());
    out.insert(out.end(), huffman.symbols.begin(), huffman.symbols.end());

    put_marker(out, 0xC3);  // SOF3, one component
    put_u16(out, 11);
    out.push_back(uint8_t(precision));
    put_u16(out, unsigned(height));
    put_u16(out, unsigned(width));
    out.push_back(1);     // components
    out.push_back(1);     // component id
    out.push_back(0x11);  // sampling factors
    out.push_back(0);     // quantization table (unused)

    put_marker(out, 0xDA);  // SOS
    put_u16(out, 8);
    out.push_back(1);     // components
    out.push_back(1);     // component id
    out.push_back(0x00);  // table 0
    out.push_back(uint8_t(predictor));
    out.push_back(0);     // Se
    out.push_back(0);     // Ah/Al: no point transform

    bit_writer bits{out};
    for (int32_t d : diffs) {
        const int s = category_of(d);
        bits.put(huffman.code[size_t(s)], huffman.length[size_t(s)]);
        if (s == 0 || s == 16) continue;
        bits.put(uint32_t(d < 0 ? d - 1 : d), s);
    }
    bits.flush();
    put_marker(out, 0xD9);  // EOI
    return out;
}
