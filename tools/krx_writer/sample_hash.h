// Deterministic pseudo-random numbers for pixel sources: a pure function of
// their arguments, so every frame's samples can be made again bit for bit.
#pragma once

#include <cstdint>

inline uint32_t mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352dU;
    h ^= h >> 15;
    h *= 0x846ca68bU;
    h ^= h >> 16;
    return h;
}

inline uint32_t hash4(uint32_t seed, uint32_t a, uint32_t b, uint32_t c) {
    return mix(seed ^ mix(a ^ mix(b ^ mix(c + 0x9e3779b9U))));
}
