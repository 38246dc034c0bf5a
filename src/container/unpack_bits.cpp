// Expanding packed samples: the payload is a stream of 16-bit little-endian
// words whose bits run most significant first; sample j holds the
// bits_per_pixel bits starting at bit j * bits_per_pixel.
//
// The hot path takes whole groups of samples that end on a word boundary
// (8 samples from 5 words at 10 bits, 4 from 3 at 12, 8 from 7 at 14, ...)
// with the group size known at compile time, so each group is straight-line
// code. The tail goes through the checked general form, where words past
// the readable length read as zero.
//
// On x86-64 processors with SSE4.1, even depths take 8 samples (B bytes)
// per step with one shuffle, multiply and shift per four samples: about
// five times the straight-line speed, and the largest step of a packed
// frame's render.
#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KRX_UNPACK_SIMD 1
#endif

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

#ifdef KRX_UNPACK_SIMD
// Byte shuffles of one group of 8 samples (B bytes, B even) into two
// registers of four 32-bit lanes: lane k holds the four stream bytes from
// byte B*k/8 on as a big-endian value, stream byte n being payload byte
// n ^ 1 (little-endian words, bits most significant first). Multiplying
// by 2^(B*k % 8) puts the sample's first bit at bit 31.
template <int B>
struct simd_tables {
    alignas(16) uint8_t shuffle[2][16];
    alignas(16) uint32_t scale[2][4];
    simd_tables() {
        for (int k = 0; k < 8; k++) {
            int bit = B * k, byte = bit / 8;
            for (int j = 0; j < 4; j++) shuffle[k / 4][(k % 4) * 4 + (3 - j)] = uint8_t((byte + j) ^ 1);
            scale[k / 4][k % 4] = 1u << (bit % 8);
        }
    }
};

template <int B>
__attribute__((target("sse4.1"))) size_t unpack_simd(const uint8_t* packed, size_t packed_bytes, uint16_t* out,
                                                      size_t samples) {
    static_assert(B % 2 == 0 && B < 16, "groups of 8 samples must start on a word");
    static const simd_tables<B> t;
    const __m128i shuffle0 = _mm_load_si128(reinterpret_cast<const __m128i*>(t.shuffle[0]));
    const __m128i shuffle1 = _mm_load_si128(reinterpret_cast<const __m128i*>(t.shuffle[1]));
    const __m128i scale0 = _mm_load_si128(reinterpret_cast<const __m128i*>(t.scale[0]));
    const __m128i scale1 = _mm_load_si128(reinterpret_cast<const __m128i*>(t.scale[1]));
    // Every step loads 16 bytes, of which it uses B: none may lie past the
    // readable length.
    size_t groups = std::min(samples / 8, packed_bytes >= 16 ? (packed_bytes - 16) / B + 1 : 0);
    for (size_t g = 0; g < groups; g++) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + g * B));
        __m128i lo = _mm_srli_epi32(_mm_mullo_epi32(_mm_shuffle_epi8(bytes, shuffle0), scale0), 32 - B);
        __m128i hi = _mm_srli_epi32(_mm_mullo_epi32(_mm_shuffle_epi8(bytes, shuffle1), scale1), 32 - B);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + g * 8), _mm_packus_epi32(lo, hi));
    }
    return groups * 8;
}

bool simd_available() {
    static const bool available = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    return available;
}
#endif

// The vector steps first where there are any, then the straight-line groups
// from where they stopped (a group boundary of both).
template <int B>
size_t unpack_even(const uint8_t* packed, size_t packed_bytes, uint16_t* out, size_t samples) {
    size_t done = 0;
#ifdef KRX_UNPACK_SIMD
    if (simd_available()) done = unpack_simd<B>(packed, packed_bytes, out, samples);
#endif
    const size_t skip = done / 8 * B;
    return done + unpack_groups<B>(packed + skip, packed_bytes - skip, out + done, samples - done);
}

size_t unpack_fast(int bits, const uint8_t* packed, size_t packed_bytes, uint16_t* out, size_t samples) {
    switch (bits) {
        case 8: return unpack_groups<8>(packed, packed_bytes, out, samples);
        case 10: return unpack_even<10>(packed, packed_bytes, out, samples);
        case 12: return unpack_even<12>(packed, packed_bytes, out, samples);
        case 14: return unpack_even<14>(packed, packed_bytes, out, samples);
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
