// Tables of the reconstruction's 20-bit working scale (14-bit values times
// 64): 20-bit value <-> EV (32768 units per stop, EV 0 at black, continuing
// below black), and the transition curve, a weight from 0 to 1 by
// brightness.
//
// A table set is built once per black and white level and then only read:
// a step holds the set of its frame's levels for its whole pass through an
// ev_tables_in_use, without any lock, while other frames use theirs.
#pragma once

#include <cstdint>
#include <memory>

constexpr int RAW20_MAX = 0xFFFFF;
constexpr int RAW20_COUNT = RAW20_MAX + 1;

// A value brought into 0 .. RAW20_MAX (not-a-number becomes 0).
template <class T>
constexpr T clamp_raw20(T v) {
    return !(v > T(0)) ? T(0) : v > T(RAW20_MAX) ? T(RAW20_MAX) : v;
}
constexpr int EV20_MIN = -0x50000;  // -327680, 10 stops below black
constexpr int EV20_MAX = 0x6FFFF;   // 458751
constexpr int EV20_COUNT = EV20_MAX - EV20_MIN + 1;

// The steps that use the tables (all share the sets of the same levels).
enum ev_table_user {
    EV_TABLES_MEAN23,      // mean23 interpolation
    EV_TABLES_EDGE,        // edge-directed interpolation
    EV_TABLES_HALF_RES,    // half-resolution blending, its chroma smoothing and the alias map
    EV_TABLES_FINAL,       // final blending
    EV_TABLE_SET_COUNT
};

// Fills raw2ev20 (RAW20_COUNT entries) and ev2raw20 (pointing at the entry
// of EV 0 of EV20_COUNT entries) for a 20-bit black and white level.
void build_ev_tables(int32_t* raw2ev20, int32_t* ev2raw20, int black, int white);

struct ev_table_set;

// One step's use of the table set built for `black` and `white`, kept
// valid from construction to destruction. Levels are clamped to
// 0 .. RAW20_MAX.
class ev_tables_in_use {
public:
    ev_tables_in_use(ev_table_user user, int black, int white);
    ~ev_tables_in_use();
    ev_tables_in_use(const ev_tables_in_use&) = delete;
    ev_tables_in_use& operator=(const ev_tables_in_use&) = delete;

    const int32_t* raw2ev20;  // index 0 .. RAW20_MAX
    const int32_t* ev2raw20;  // index EV20_MIN .. EV20_MAX

    // Lookups that clamp their argument into the table.
    int32_t ev(int64_t v) const { return raw2ev20[clamp_raw20(v)]; }
    int32_t raw(int64_t e) const { return ev2raw20[e < EV20_MIN ? EV20_MIN : e > EV20_MAX ? EV20_MAX : e]; }

private:
    std::shared_ptr<const ev_table_set> set_;
    bool spare_ = false;  // the one set in static storage, when memory ran out
};

// Transition curve for a 20-bit black level: 0 up to 16 (14-bit units)
// above black, a raised cosine over the stops from 16 to 256 above black,
// 1 from there on. One curve per black level is kept (the few most recently
// used); the table a caller holds stays valid while it holds it, also when
// another thread asks for another black level.
struct transition_curve_table {
    int black;
    // The weight is weight[0] up to flat_below and weight[RAW20_MAX] from
    // flat_above on, so that lookups outside stay in two cache lines.
    int flat_below, flat_above;
    double weight[RAW20_COUNT];
    // v in 0 .. RAW20_MAX.
    double at(int v) const { return v <= flat_below ? weight[0] : v >= flat_above ? weight[RAW20_MAX] : weight[v]; }
};
std::shared_ptr<const transition_curve_table> transition_curve(int black);
