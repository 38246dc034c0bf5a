// EV scale tables (32768 units per stop above black) and order statistics.
#pragma once

#include <cstdint>

// Highest offset above black that has its own raw2ev entry, and the last
// ev2raw index (2^(458751 / 32768) truncates to 16383).
constexpr int RAW2EV_LAST_OFFSET = 16383;
constexpr int EV2RAW_LAST_INDEX = 458751;

// Views indexed by raw value relative to the given black level; null (with
// "Black level too large for processing") when black > 16384, and null for a
// negative black level. Every 16-bit raw value may be looked up in any view:
// values above black + 16383 read the entry of black + 16383.
const int* get_raw2ev(int black);
const double* get_raw2ev_double(int black);
const int* get_ev2raw();

// The raw2ev entry of any raw value, clamped into the view's range.
inline int raw2ev_at(const int* view, int black, int raw) {
    if (raw > black + RAW2EV_LAST_OFFSET) raw = black + RAW2EV_LAST_OFFSET;
    if (raw < black - 16384) raw = black - 16384;
    return view[raw];
}

// An EV result back to a raw value: ev2raw[clamp(e, 0, 458751)] + black,
// kept to its low 16 bits as the pixel stores it. Takes 64-bit input so that
// sums involving the black-level entry cannot overflow on the way.
inline uint16_t ev_to_raw(const int* ev2raw, int64_t e, int black) {
    if (e < 0) e = 0;
    if (e > EV2RAW_LAST_INDEX) e = EV2RAW_LAST_INDEX;
    return uint16_t(ev2raw[e] + black);
}

int kth_smallest_int(int* values, int n, int k);
int kth_smallest_short(int16_t* values, int n, int k);
int median5(int* values);
int median9(int* values);
int median25(int* values);

// k of the lower median of n values (the smaller middle value for even n).
inline int lower_median_index(int n) { return (n % 2 == 0) ? n / 2 - 1 : (n - 1) / 2; }
