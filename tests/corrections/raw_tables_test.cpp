// EV tables, their black-level views, selection and the small medians.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <random>
#include <vector>

#include "corrections/median_network.h"
#include "corrections/raw_tables.h"

namespace {

// Shared by the integer table tests. index goes straight into the pointer under test, so it is a
// raw value for the raw2ev view and a signed EV for ev2raw, where negative indices are valid.
struct table_case {
    const char* what;
    int index;
    int expected;
};

// EV counts 32768 per stop above black, so the expected entry is log2(raw - black) * 32768 cut to
// an integer: raw 2051 is 3 above black, log2(3) = 1.58496, giving 51936. Black itself has no
// logarithm and holds INT_MIN, while raw values below it read 0.
TEST(Raw2ev, BlackLevelViewAt2048) {
    const int* view = get_raw2ev(2048);
    ASSERT_NE(view, nullptr);
    const table_case cases[] = {
        {"at black", 2048, INT_MIN},       {"one above", 2049, 0},
        {"two above", 2050, 32768},        {"three above", 2051, 51936},
        {"one below", 2047, 0},            {"raw zero", 0, 0},
        {"last entry", 2048 + 16383, 458749},
        // Past the table: clamped to the last entry, for any 16-bit value.
        {"first past", 2048 + 16384, 458749}, {"max u16", 65535, 458749},
    };
    for (const auto& c : cases) EXPECT_EQ(view[c.index], c.expected) << c.what;
}

// At black level 16384 plain indexing covers the 16-bit range; raw2ev_at must also accept values
// outside it, such as -5 and 100000. Raw 16386 is two above black, hence one stop.
TEST(Raw2ev, AccessorClampsBeyondBothEnds) {
    const int* view = get_raw2ev(16384);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0);
    EXPECT_EQ(view[65535], 458749);
    EXPECT_EQ(raw2ev_at(view, 16384, 100000), 458749);
    EXPECT_EQ(raw2ev_at(view, 16384, -5), 0);
    EXPECT_EQ(raw2ev_at(view, 16384, 16386), 32768);
}

// 16384 is the highest black level accepted. Each refused call returns null and prints its own
// message, so two calls leave two lines.
TEST(Raw2ev, BlackLevelLimits) {
    EXPECT_NE(get_raw2ev(16384), nullptr);
    EXPECT_NE(get_raw2ev_double(16384), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_raw2ev(16385), nullptr);
    EXPECT_EQ(get_raw2ev_double(16385), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Black level too large for processing\nBlack level too large for processing\n");
    // A negative level would move the view outside the table.
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_raw2ev(-1), nullptr);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

TEST(Raw2evDouble, ValuesAndClamp) {
    const double* view = get_raw2ev_double(1024);
    ASSERT_NE(view, nullptr);
    // The double view marks black with minus infinity where the integer view uses INT_MIN; below
    // black both give 0.
    EXPECT_TRUE(std::isinf(view[1024]) && view[1024] < 0);
    EXPECT_EQ(view[1023], 0.0);
    EXPECT_DOUBLE_EQ(view[1026], 32768.0);
    EXPECT_NEAR(view[1027], 51936.1, 0.1);
    EXPECT_EQ(view[65535], view[1024 + 16383]);
}

// The inverse table truncates 2^(ev / 32768). EV -1 is just under 1 and becomes 0, and 326558, the
// truncated EV of 1000, comes back as 999.
TEST(Ev2raw, Entries) {
    const int* t = get_ev2raw();
    const table_case cases[] = {
        {"lowest", -327680, 0}, {"minus one", -1, 0},     {"zero", 0, 1},
        {"one stop", 32768, 2}, {"last", 458751, 16383},  {"1000 round trip", 326558, 999},
    };
    for (const auto& c : cases) EXPECT_EQ(t[c.index], c.expected) << c.what;
    // Widening to int64_t before multiplying keeps the product from overflowing int. The low end
    // stops at black + 1, the entry for EV 0, not at the zeros stored for negative EV.
    EXPECT_EQ(ev_to_raw(t, int64_t(INT_MIN) * 4, 2048), 2048 + 1);
    EXPECT_EQ(ev_to_raw(t, int64_t(INT_MAX) * 4, 2048), 2048 + 16383);
}

TEST(KthSmallest, BadArgumentsPrintAndReturnZero) {
    int v[1] = {5};
    int16_t s[1] = {5};
    testing::internal::CaptureStdout();
    EXPECT_EQ(kth_smallest_int(v, 0, 0), 0);
    EXPECT_EQ(kth_smallest_short(s, 1, -1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error: kth_smallest_int(n=0, k=0)\nerror: kth_smallest_short(n=1, k=-1)\n");
}

// k counts from zero, so for four values the lower median is index 1 of the sorted order: 2 from
// {1, 2, 3, 4}.
TEST(KthSmallest, LowerMedians) {
    int even[] = {4, 1, 3, 2};
    EXPECT_EQ(kth_smallest_int(even, 4, lower_median_index(4)), 2);
    int odd[] = {5, 1, 3};
    EXPECT_EQ(kth_smallest_int(odd, 3, lower_median_index(3)), 3);
    int16_t shorts[] = {-7, 300, -32768, 12, 12};
    EXPECT_EQ(kth_smallest_short(shorts, 5, 0), -32768);
    EXPECT_EQ(kth_smallest_short(shorts, 5, 2), 12);
}

TEST(KthSmallest, AgreesWithSortOnRandomInput) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++) {
        int n = 1 + int(rng() % 60);
        std::vector<int> v(n);
        for (int& x : v) x = int(rng() % 21) - 10;  // many duplicates
        std::vector<int> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        int k = int(rng() % n);
        // Copied before either selection runs, so both get the same input even if one rearranges
        // its array. Values from -10 to 10 fit int16_t.
        std::vector<int16_t> s(v.begin(), v.end());
        EXPECT_EQ(kth_smallest_int(v.data(), n, k), sorted[k]);
        EXPECT_EQ(kth_smallest_short(s.data(), n, k), sorted[k]);
    }
}

TEST(Medians, Median25OfShuffledRange) {
    std::mt19937 rng(3);
    for (int round = 0; round < 50; round++) {
        int v[25];
        std::iota(v, v + 25, 0);
        std::shuffle(v, v + 25, rng);
        EXPECT_EQ(median25(v), 12);
    }
}

// INT_MIN and INT_MAX together catch a comparison done by subtraction, which would overflow.
TEST(Medians, SmallMediansWithExtremes) {
    int five[] = {INT_MIN, 7, INT_MAX, 7, -3};
    EXPECT_EQ(median5(five), 7);
    int nine[] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(median9(nine), 5);
}

// A compare-and-swap network gives the exact median of every input when it
// does so for every input of zeros and ones; 64 such inputs run at once as
// bits (minimum = AND, maximum = OR).
TEST(Medians, NetworksExactForAllZeroOneInputs) {
    for (int n : {5, 9, 25}) {
        const median_network& net = median_network_for(n);
        ASSERT_EQ(net.n, n);
        const uint64_t total = uint64_t(1) << n;
        for (uint64_t base = 0; base < total; base += 64) {
            uint64_t wires[25];
            for (int w = 0; w < n; w++) {
                uint64_t bits = 0;
                // For n = 5 there are only 32 inputs, fewer than one batch. Without the bound,
                // input 35 would count three ones while the five wires carry just two of them.
                for (int b = 0; b < 64 && base + b < total; b++)
                    bits |= (((base + b) >> w) & 1) << b;
                // Wire w holds bit w of each input, one input per bit position: input 6 (binary
                // 110) sets bit 6 of wires 1 and 2.
                wires[w] = bits;
            }
            for (int s = 0; s < net.step_count; s++) {
                const median_step& st = net.steps[s];
                // Both wires are read before either is written, since the OR needs the old value
                // of lo.
                uint64_t a = wires[st.lo], c = wires[st.hi];
                wires[st.lo] = a & c;
                wires[st.hi] = a | c;
            }
            for (int b = 0; b < 64 && base + b < total; b++) {
                int ones = __builtin_popcountll(base + b);
                // The median of a 0/1 set is 1 exactly when ones are the majority.
                uint64_t expected = ones > n / 2 ? 1 : 0;
                // Only the middle wire is checked, as the network need not sort the others. FAIL
                // leaves the test at the first wrong input.
                if (((wires[n / 2] >> b) & 1) != expected) {
                    FAIL() << "network for " << n << " wrong on input " << (base + b);
                }
            }
        }
    }
}

}  // namespace
