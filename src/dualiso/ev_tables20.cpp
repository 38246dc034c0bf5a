/*
 * Converts 20-bit raw levels to logarithmic exposure values and back through lookup tables, 32768
 * steps to a stop. Each user has its own table pair, filled on first use and refilled when the
 * black level changes. The holder object keeps that user's lock for its whole life, so no other
 * holder can refill tables being read.
 */
#include "dualiso/ev_tables20.h"

#include <cmath>
#include <mutex>

namespace {

// 7 MiB per set, in zero-initialised static storage.
int32_t raw2ev_store[EV_TABLE_SET_COUNT][RAW20_COUNT];
int32_t ev2raw_store[EV_TABLE_SET_COUNT][EV20_COUNT];
std::mutex set_locks[EV_TABLE_SET_COUNT];
// No clamped black level is negative, so -1 forces the first build.
int built_for_black[EV_TABLE_SET_COUNT] = {-1, -1, -1, -1};

// log2 of a value first rounded to single precision.
double log2_single(double a) { return std::log(double(float(a))) / std::log(2.0); }

int clamp_level(int v) { return v < 0 ? 0 : v > RAW20_MAX ? RAW20_MAX : v; }

}  // namespace

// ev2raw20 points at the entry for EV 0, with the negative entries before it. With black 8192, raw
// 8256 gives x = 1 and EV 32768, which maps back to 128 + 8192 - 64 = 8256.
void build_ev_tables(int32_t* raw2ev20, int32_t* ev2raw20, int black, int white) {
    black = clamp_level(black);
    white = clamp_level(white);
    for (int v = 0; v <= RAW20_MAX; v++) {
        const double x = v / 64.0 - black / 64.0;
        // Everything this far below black shares -10 stops, -327680.
        if (x <= -1023)
            raw2ev20[v] = -int32_t(std::round(log2_single(1024) * 32768));
        else if (x <= 0)
            raw2ev20[v] = -int32_t(std::round(log2_single(1 - x) * 32768));
        else
            raw2ev20[v] = int32_t(std::round(log2_single(x + 1) * 32768));
    }
    for (int e = EV20_MIN; e < 0; e++) {
        const double t = std::round(std::pow(2.0, -e * (1.0 / 32768)) * 64);
        const double r = std::min(double(black), black + 64 - t);
        ev2raw20[e] = r > 0 ? int32_t(r) : 0;
    }
    const int32_t white_ev = raw2ev20[white];
    for (int e = 0; e <= EV20_MAX; e++) {
        const double t = std::round(std::pow(2.0, e * (1.0 / 32768)) * 64);
        const double r = t + black - 64;
        int32_t entry = int32_t(std::max(double(black), std::min(r, double(RAW20_MAX))));
        // A white value survives the round trip.
        if (e >= white_ev && entry < white) entry = white;
        ev2raw20[e] = entry;
    }
    // Raw 0 maps back to 0.
    ev2raw20[raw2ev20[0]] = 0;
}

// A thread must not create a second holder for the same user while one lives: the mutex is not
// recursive.
ev_tables_in_use::ev_tables_in_use(ev_table_user user, int black, int white) : user_(user) {
    set_locks[user].lock();
    black = clamp_level(black);
    if (built_for_black[user] != black) {
        build_ev_tables(raw2ev_store[user], ev2raw_store[user] - EV20_MIN, black, white);
        built_for_black[user] = black;
    }
    raw2ev20 = raw2ev_store[user];
    ev2raw20 = ev2raw_store[user] - EV20_MIN;
}

ev_tables_in_use::~ev_tables_in_use() { set_locks[user_].unlock(); }
