// Expanding packed samples: the payload is a stream of 16-bit little-endian
// words whose bits run most significant first; sample j holds the
// bits_per_pixel bits starting at bit j * bits_per_pixel.
//
// The hot path takes whole groups of samples that end on a word boundary
// (8 samples from 5 words at 10 bits, 4 from 3 at 12, 8 from 7 at 14, ...)
// with the group size known at compile time, so each group is straight-line
// code. The tail goes through the checked general form, where words past
// the readable length read as zero.
#include <algorithm>
#include <cstring>
#include <utility>

#include "container/frame_headers.h"

namespace {

inline uint32_t load_word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// Word `w` of the stream, zero beyond the readable bytes.
inline uint32_t word_at(const uint8_t* packed, size_t packed_bytes, uint64_t w) {
    uint64_t byte = w * 2;
    if (byte + 1 < packed_bytes) return load_word(packed + byte);
    if (byte < packed_bytes) return packed[byte];
    return 0;
}

constexpr int gcd(int a, int b) { return b == 0 ? a : gcd(b, a % b); }

// Sample K of the group of words at p; every offset and shift is a
// constant, so a group compiles to straight-line code.
template <int B, size_t K>
inline uint16_t group_sample(const uint8_t* p) {
    constexpr uint32_t mask = (1u << B) - 1;
    constexpr int b = B * int(K), i = b / 16, s = b % 16;
    if constexpr (s + B <= 16)
        return uint16_t((load_word(p + 2 * i) >> (16 - s - B)) & mask);
    else
        return uint16_t((((load_word(p + 2 * i) << 16) | load_word(p + 2 * i + 2)) >> (32 - s - B)) & mask);
}

template <int B, size_t... K>
inline void group_samples(const uint8_t* p, uint16_t* o, std::index_sequence<K...>) {
    ((o[K] = group_sample<B, K>(p)), ...);
}

template <int B>
size_t unpack_groups(const uint8_t* packed, size_t packed_bytes, uint16_t* out, size_t samples) {
    constexpr int G = 16 / gcd(16, B);  // samples per group
    constexpr int W = B * G / 16;       // words per group
    size_t groups = std::min(samples / G, packed_bytes / (2 * W));
    for (size_t g = 0; g < groups; g++) {
        group_samples<B>(packed + g * W * 2, out + g * G, std::make_index_sequence<G>());
    }
    return groups * G;
}

size_t unpack_fast(int bits, const uint8_t* packed, size_t packed_bytes, uint16_t* out, size_t samples) {
    switch (bits) {
        case 8: return unpack_groups<8>(packed, packed_bytes, out, samples);
        case 10: return unpack_groups<10>(packed, packed_bytes, out, samples);
        case 12: return unpack_groups<12>(packed, packed_bytes, out, samples);
        case 14: return unpack_groups<14>(packed, packed_bytes, out, samples);
        case 16: {
            // Samples are the words themselves (the host is little-endian).
            size_t n = std::min(samples, packed_bytes / 2);
            if (n) std::memcpy(out, packed, n * 2);
            return n;
        }
        case 9: return unpack_groups<9>(packed, packed_bytes, out, samples);
        case 11: return unpack_groups<11>(packed, packed_bytes, out, samples);
        case 13: return unpack_groups<13>(packed, packed_bytes, out, samples);
        case 15: return unpack_groups<15>(packed, packed_bytes, out, samples);
        default: return 0;
    }
}

}  // namespace

void unpack_bits(int bits_per_pixel, const uint8_t* packed, size_t packed_bytes, uint16_t* image,
                 size_t size_bytes) {
    if (bits_per_pixel < 1 || bits_per_pixel > 16 || !image) return;
    if (!packed) packed_bytes = 0;
    size_t samples = size_bytes / 2;
    size_t done = unpack_fast(bits_per_pixel, packed, packed_bytes, image, samples);
    // General form: D = W[w] + W[w+1] * 65536, rotated right by
    // (48 - s - bits) mod 32, masked.
    uint32_t mask = uint32_t((1ull << bits_per_pixel) - 1);
    for (size_t j = done; j < samples; j++) {
        uint64_t b = uint64_t(j) * bits_per_pixel;
        uint64_t w = b / 16;
        unsigned s = unsigned(b % 16);
        uint32_t d = word_at(packed, packed_bytes, w) | word_at(packed, packed_bytes, w + 1) << 16;
        unsigned r = (48 - s - unsigned(bits_per_pixel)) % 32;
        uint32_t rotated = r ? (d >> r) | (d << (32 - r)) : d;
        image[j] = uint16_t(rotated & mask);
    }
}
