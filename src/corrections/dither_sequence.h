// The pseudo-random numbers of the stripe estimate's dither: the sequence
// that the standard library's rand() yields before any srand() (an additive
// feedback generator, r[i] = r[i-3] + r[i-31], over a table filled from the
// seed 1 by the minimal standard generator, its first 310 values skipped,
// every value shifted right by one). Each estimate draws from its own, so
// a recording's gains are those of a recording estimated first in a fresh
// process, whatever else is rendered before it or at the same time.
#pragma once

#include <cstdint>

class dither_sequence {
public:
    dither_sequence() {
        int32_t word = 1;
        state[0] = uint32_t(word);
        for (int i = 1; i < 31; i++) {
            // 16807 * word mod (2^31 - 1), without overflow
            const int32_t hi = word / 127773, lo = word % 127773;
            word = 16807 * lo - 2836 * hi;
            if (word < 0) word += 2147483647;
            state[i] = uint32_t(word);
        }
            for (unsigned i = 31; i < SIZE; i++) state[i] = state[i - 31];
        for (int i = 0; i < 310; i++) step();
    }

    // The next value, 0 ... 2^31 - 1, as rand() gives it.
    int next() { return int(step() >> 1); }

private:
    // r[i-34] ... r[i-1], r[j] at j mod SIZE, so r[i-31] sits at (i + 3) mod
    // SIZE and r[i-3] at (i + 31) mod SIZE.
    static constexpr unsigned SIZE = 34;
    uint32_t state[SIZE];
    unsigned i = 0;  // of the next r[i], modulo SIZE

    uint32_t step() {
        const uint32_t r = state[(i + 3) % SIZE] + state[(i + 31) % SIZE];
        state[i % SIZE] = r;
        i = (i + 1) % SIZE;
        return r;
    }
};
