// Compare-and-swap networks that leave the exact median of n values in the
// middle wire. Built at compile time from a merge-sorting network and pruned
// to the steps the middle output depends on; shared by the scalar medians
// and the chroma smoothing, which runs the same steps on many cells at once
// (fully unrolled, so independent steps overlap).
#pragma once

#include <cstdint>

struct median_step {
    uint8_t lo, hi;  // wires; lo receives the minimum, hi the maximum
    uint8_t keep;    // which outputs are used later: 1 lo, 2 hi, 3 both
};

struct median_network_steps {
    median_step steps[256];
    int count;
};

// Odd-even merge sort over the next power of two wires; steps that touch a
// wire >= n are dropped (those wires act as +infinity, which never moves).
// Then, walking backwards from wire n / 2, only the steps and outputs that
// the median depends on are kept.
constexpr median_network_steps build_median_network(int n) {
    median_network_steps all{};
    int size = 1;
    while (size < n) size *= 2;
    for (int p = 1; p < size; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < size; j += 2 * k)
                for (int i = 0; i < k && i + j + k < size; i++)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < n)
                        all.steps[all.count++] = median_step{uint8_t(i + j), uint8_t(i + j + k), 3};

    bool needed[32] = {};
    needed[n / 2] = true;
    median_network_steps reversed{};
    for (int s = all.count - 1; s >= 0; s--) {
        median_step st = all.steps[s];
        uint8_t keep = uint8_t((needed[st.lo] ? 1 : 0) | (needed[st.hi] ? 2 : 0));
        if (!keep) continue;
        st.keep = keep;
        reversed.steps[reversed.count++] = st;
        needed[st.lo] = needed[st.hi] = true;
    }
    median_network_steps out{};
    for (int s = 0; s < reversed.count; s++) out.steps[s] = reversed.steps[reversed.count - 1 - s];
    out.count = reversed.count;
    return out;
}

template <int N>
struct median_network_of {
    static constexpr median_network_steps net = build_median_network(N);
};

struct median_network {
    int n;
    int step_count;
    const median_step* steps;
};

// Networks for 5, 9 and 25 values; the median ends in wire n / 2.
const median_network& median_network_for(int n);
