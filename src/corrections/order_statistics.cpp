// Selection of the k-th smallest value and the exact small medians.
#include <cstdio>
#include <utility>

#include "corrections/median_network.h"
#include "corrections/raw_tables.h"

namespace {

// Selection by repeated partitioning around values[k]; reorders in place.
template <typename T>
int select_kth(T* values, int n, int k) {
    int l = 0, m = n - 1;
    while (l < m) {
        // Copied, because the swaps below can move values[k] while the scans still compare against
        // it.
        T x = values[k];
        int i = l, j = m;
        // Both scans stop at values equal to x, so x itself bounds the first ones without an index
        // check.
        do {
            while (values[i] < x) i++;
            while (x < values[j]) j--;
            if (i <= j) {
                std::swap(values[i], values[j]);
                i++;
                j--;
            }
        } while (i <= j);
        // Nothing in l..j exceeds x and nothing in i..m is below it, so the side holding k is
        // kept: for 3 1 2 with k = 1, l becomes 1, then m becomes 1, leaving 2.
        if (j < k) l = i;
        if (k < i) m = j;
    }
    return values[k];
}

int run_median(int* v, int n) {
    const median_network& net = median_network_for(n);
    for (int s = 0; s < net.step_count; s++) {
        const median_step& st = net.steps[s];
        // Both outputs are written whatever keep says, since no later step reads one that is not
        // kept.
        int a = v[st.lo], b = v[st.hi];
        v[st.lo] = a < b ? a : b;
        v[st.hi] = a < b ? b : a;
    }
    return v[n / 2];
}

}  // namespace

const median_network& median_network_for(int n) {
    static const median_network net5{5, median_network_of<5>::net.count, median_network_of<5>::net.steps};
    static const median_network net9{9, median_network_of<9>::net.count, median_network_of<9>::net.steps};
    static const median_network net25{25, median_network_of<25>::net.count, median_network_of<25>::net.steps};
    return n == 5 ? net5 : n == 9 ? net9 : net25;
}

int kth_smallest_int(int* values, int n, int k) {
    if (n <= 0 || k < 0) {
        printf("error: kth_smallest_int(n=%d, k=%d)\n", n, k);
        return 0;
    }
    return select_kth(values, n, k);
}

int kth_smallest_short(int16_t* values, int n, int k) {
    if (n < 1 || k < 0) {
        printf("error: kth_smallest_short(n=%d, k=%d)\n", n, k);
        return 0;
    }
    return select_kth(values, n, k);
}

// These medians partly reorder the caller's array, which must hold at least 5, 9 or 25 values.
int median5(int* values) { return run_median(values, 5); }
int median9(int* values) { return run_median(values, 9); }
int median25(int* values) { return run_median(values, 25); }
