// The three EV lookup tables. The entry builds them at start-up, before any
// rendering thread exists, and they are only read afterwards; the once-flags
// keep a caller that skips that step (a test, a tool) from racing a builder.
#include "corrections/raw_tables.h"

#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

// raw2ev covers offsets -16384 .. 16383 from the black level. The storage
// runs on to +65535 with copies of the last entry, so that a view of any
// black level 0 .. 16384 can be indexed with any 16-bit raw value.
constexpr int RAW2EV_BELOW = 16384;
constexpr int RAW2EV_ABOVE = 65536;
constexpr int EV2RAW_BELOW = 0x50000;
constexpr int EV2RAW_ABOVE = 0x70000;
constexpr int MAX_BLACK_LEVEL = 16384;

int raw2ev_storage[RAW2EV_BELOW + RAW2EV_ABOVE];
double raw2ev_double_storage[RAW2EV_BELOW + RAW2EV_ABOVE];
int ev2raw_storage[EV2RAW_BELOW + EV2RAW_ABOVE];
std::once_flag raw2ev_built;
std::once_flag raw2ev_double_built;
std::once_flag ev2raw_built;

void build_raw2ev() {
    int* table = raw2ev_storage + RAW2EV_BELOW;
    for (int d = -RAW2EV_BELOW; d < 0; d++) table[d] = 0;
    table[0] = INT32_MIN;  // log of zero: what minus infinity converts to
    for (int d = 1; d <= RAW2EV_LAST_OFFSET; d++)
        table[d] = int(std::log(double(float(d))) / std::log(2.0) * 32768.0);
    for (int d = RAW2EV_LAST_OFFSET + 1; d < RAW2EV_ABOVE; d++) table[d] = table[RAW2EV_LAST_OFFSET];
}

void build_raw2ev_double() {
    double* table = raw2ev_double_storage + RAW2EV_BELOW;
    for (int d = -RAW2EV_BELOW; d < 0; d++) table[d] = 0.0;
    table[0] = -INFINITY;
    for (int d = 1; d <= RAW2EV_LAST_OFFSET; d++) table[d] = std::log2(double(d)) * 32768.0;
    for (int d = RAW2EV_LAST_OFFSET + 1; d < RAW2EV_ABOVE; d++) table[d] = table[RAW2EV_LAST_OFFSET];
}

void build_ev2raw() {
    int* table = ev2raw_storage + EV2RAW_BELOW;
    for (int i = -EV2RAW_BELOW; i < EV2RAW_ABOVE; i++)
        table[i] = int(std::pow(2.0, double(float(i)) * (1.0 / 32768.0)));
}

// A view is the table moved down by the black level; levels outside
// 0 .. 16384 would move it outside the storage.
bool black_level_usable(int black) {
    if (black > MAX_BLACK_LEVEL) {
        fprintf(stderr, "Black level too large for processing\n");
        return false;
    }
    if (black < 0) {
        fprintf(stderr, "Black level negative, not processing\n");
        return false;
    }
    return true;
}

}  // namespace

const int* get_raw2ev(int black) {
    std::call_once(raw2ev_built, build_raw2ev);
    if (!black_level_usable(black)) return nullptr;
    return raw2ev_storage + RAW2EV_BELOW - black;
}

const double* get_raw2ev_double(int black) {
    std::call_once(raw2ev_double_built, build_raw2ev_double);
    if (!black_level_usable(black)) return nullptr;
    return raw2ev_double_storage + RAW2EV_BELOW - black;
}

const int* get_ev2raw() {
    std::call_once(ev2raw_built, build_ev2raw);
    return ev2raw_storage + EV2RAW_BELOW;
}
