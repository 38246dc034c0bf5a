// Bit unpacking speed: unpack_bits against the general per-sample form
// (two words, rotate, mask) on the same 1920 x 1080 frame, per bit depth.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "container/frame_headers.h"
#include "krx_writer/krx_writer.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Samples are packed from the high bit down inside little-endian 16-bit words, so with at most 16
// bits each one spans no more than two words.
void unpack_general(int bits, const std::vector<uint8_t>& packed, uint16_t* out, size_t samples) {
    const uint8_t* p = packed.data();
    for (size_t j = 0; j < samples; j++) {
        uint64_t b = uint64_t(j) * bits;
        size_t w = size_t(b / 16);
        unsigned s = unsigned(b % 16);
        uint32_t d = (uint32_t(p[2 * w]) | uint32_t(p[2 * w + 1]) << 8) |
                     (uint32_t(p[2 * w + 2]) | uint32_t(p[2 * w + 3]) << 8) << 16;
        // At 14 bits, sample 1 starts 14 bits into word 0: its top 2 bits are bits 0-1 of d and
        // its other 12 are bits 20-31. Rotating right by r = 48 - 14 - 14 = 20 joins them in
        // order. At 16 bits r is 0, and the test avoids an undefined shift by 32.
        unsigned r = (48 - s - bits) % 32;
        uint32_t rot = r ? (d >> r) | (d << (32 - r)) : d;
        out[j] = uint16_t(rot & ((1u << bits) - 1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const size_t samples = 1920 * 1080;
    std::mt19937 rng(1);
    for (int bits : {10, 12, 14, 16}) {
        std::vector<uint16_t> in(samples);
        for (uint16_t& v : in) v = uint16_t(rng() & ((1u << bits) - 1));
        std::vector<uint8_t> packed = pack_bits(in, bits);
        // The general form loads four bytes even for the last sample, which reaches past the
        // packed data.
        packed.resize(packed.size() + 8, 0);
        std::vector<uint16_t> a(samples), b(samples);
        auto t0 = clock_type::now();
        for (int r = 0; r < reps; r++) unpack_general(bits, packed, a.data(), samples);
        double general = std::chrono::duration<double>(clock_type::now() - t0).count() / reps;
        t0 = clock_type::now();
        for (int r = 0; r < reps; r++) unpack_bits(bits, packed.data(), packed.size(), b.data(), samples * 2);
        double fast = std::chrono::duration<double>(clock_type::now() - t0).count() / reps;
        // Both results are compared with the input too, so an error common to both still prints
        // NO.
        printf("%2d bits: general %6.2f ms, unpack_bits %6.2f ms, %.2f x, identical: %s\n", bits, general * 1e3,
               fast * 1e3, general / fast, a == b && b == in ? "yes" : "NO");
    }
    return 0;
}
