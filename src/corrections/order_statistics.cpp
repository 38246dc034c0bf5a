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
        T x = values[k];
        int i = l, j = m;
        do {
            while (values[i] < x) i++;
            while (x < values[j]) j--;
            if (i <= j) {
                std::swap(values[i], values[j]);
                i++;
                j--;
            }
        } while (i <= j);
        if (j < k) l = i;
        if (k < i) m = j;
    }
    return values[k];
}

// Odd-even merge sort network for `size` (a power of two) wires, keeping the
// steps whose wires are all below n: the missing wires act as +infinity,
// which never moves, so the steps that touch them do nothing.
struct network_builder {
    median_step steps[256];
    int count = 0;
    int n;

    void add(int a, int b) {
        if (b >= n || count >= 256) return;
        steps[count++] = median_step{uint8_t(a), uint8_t(b), 3};
    }
    void merge(int lo, int len, int r) {
        int step = r * 2;
        if (step < len) {
            merge(lo, len, step);
            merge(lo + r, len, step);
            for (int i = lo + r; i + r < lo + len; i += step) add(i, i + r);
        } else {
            add(lo, lo + r);
        }
    }
    void sort(int lo, int len) {
        if (len > 1) {
            int half = len / 2;
            sort(lo, half);
            sort(lo + half, half);
            merge(lo, len, 1);
        }
    }
};

// Walks the sorting network backwards from the middle wire and keeps only
// the steps (and the outputs of each step) that the median depends on.
struct built_network {
    median_step steps[256];
    median_network net;

    explicit built_network(int n) {
        network_builder b;
        b.n = n;
        int size = 1;
        while (size < n) size *= 2;
        b.sort(0, size);

        bool needed[32] = {};
        needed[n / 2] = true;
        int kept = 0;
        median_step reversed[256];
        for (int s = b.count - 1; s >= 0; s--) {
            median_step st = b.steps[s];
            uint8_t keep = uint8_t((needed[st.lo] ? 1 : 0) | (needed[st.hi] ? 2 : 0));
            if (!keep) continue;
            st.keep = keep;
            reversed[kept++] = st;
            needed[st.lo] = needed[st.hi] = true;
        }
        for (int s = 0; s < kept; s++) steps[s] = reversed[kept - 1 - s];
        net = median_network{n, kept, steps};
    }
    built_network(const built_network&) = delete;
    built_network& operator=(const built_network&) = delete;
};

int run_median(int* v, int n) {
    const median_network& net = median_network_for(n);
    for (int s = 0; s < net.step_count; s++) {
        const median_step& st = net.steps[s];
        int a = v[st.lo], b = v[st.hi];
        v[st.lo] = a < b ? a : b;
        v[st.hi] = a < b ? b : a;
    }
    return v[n / 2];
}

}  // namespace

const median_network& median_network_for(int n) {
    static const built_network net5(5);
    static const built_network net9(9);
    static const built_network net25(25);
    return n == 5 ? net5.net : n == 9 ? net9.net : net25.net;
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

int median5(int* values) { return run_median(values, 5); }
int median9(int* values) { return run_median(values, 9); }
int median25(int* values) { return run_median(values, 25); }
