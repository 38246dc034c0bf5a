// Compare-and-swap networks that leave the exact median of n values in the
// middle wire. Built from a merge-sorting network and pruned to the steps
// the middle output depends on; shared by the scalar medians and the
// chroma smoothing, which runs the same steps on many cells at once.
#pragma once

#include <cstdint>

struct median_step {
    uint8_t lo, hi;  // wires; lo receives the minimum, hi the maximum
    uint8_t keep;    // which outputs are used later: 1 lo, 2 hi, 3 both
};

struct median_network {
    int n;
    int step_count;
    const median_step* steps;
};

// Networks for 5, 9 and 25 values; the median ends in wire n / 2.
const median_network& median_network_for(int n);
