// Working-domain tables: the values for a 14-bit black level of 2048, the
// round trip of white, one set per black and white level, and the
// transition curve.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dualiso/tables/ev_tables20.h"

namespace {

constexpr int BLACK = 2048 * 64;  // 131072
constexpr int WHITE = 15000 * 64;

struct entry {
    int index;
    int value;
};

TEST(EvTables20, ValuesForBlack2048) {
    std::vector<int32_t> raw2ev(RAW20_COUNT), ev2raw(EV20_COUNT);
    int32_t* ev0 = ev2raw.data() - EV20_MIN;
    build_ev_tables(raw2ev.data(), ev0, BLACK, WHITE);
    const entry forward[] = {{0, -327680},        {131008, -32768}, {131072, 0},         {131073, 733},
                             {131136, 32768},     {131264, 65536},  {147392, 262144},    {1048575, 452443}};
    for (const entry& e : forward) EXPECT_EQ(raw2ev[e.index], e.value) << "raw2ev20[" << e.index << "]";
    const entry backward[] = {{-327680, 0}, {-32768, 131008}, {-1, 131072},    {0, 131072},
                              {1, 131072},  {32768, 131136},  {65536, 131264}, {458751, 1048575}};
    for (const entry& e : backward) EXPECT_EQ(ev0[e.index], e.value) << "ev2raw20[" << e.index << "]";
    // Raw 0 maps back to 0; the entry next to it is what the power gives.
    EXPECT_EQ(ev0[-327679], 65601);
    // A white value survives the round trip.
    EXPECT_GE(ev0[raw2ev[WHITE]], WHITE);
    // Every entry stays inside the 20-bit range.
    for (int e = EV20_MIN; e <= EV20_MAX; e++) ASSERT_TRUE(ev0[e] >= 0 && ev0[e] <= RAW20_MAX) << e;
}

TEST(EvTables20, EachBlackAndWhiteLevelHasItsOwnSet) {
    // What sets built for whites 12000 and 14000 hold.
    std::vector<int32_t> raw2ev(RAW20_COUNT), low(EV20_COUNT), high(EV20_COUNT);
    int32_t* low0 = low.data() - EV20_MIN;
    int32_t* high0 = high.data() - EV20_MIN;
    build_ev_tables(raw2ev.data(), low0, BLACK, 12000 * 64);
    build_ev_tables(raw2ev.data(), high0, BLACK, 14000 * 64);
    const int probes[] = {-327680, -1, 0, 300000, 430000, 440000, 458751, raw2ev[12000 * 64], raw2ev[14000 * 64]};
    {
        // Held while a step of other levels runs: each gets its own.
        ev_tables_in_use first(EV_TABLES_FINAL, BLACK, 12000 * 64);
        ev_tables_in_use second(EV_TABLES_MEAN23, BLACK, 14000 * 64);
        for (int e : probes) {
            EXPECT_EQ(first.raw(e), low0[e]) << e;
            EXPECT_EQ(second.raw(e), high0[e]) << e;
        }
        EXPECT_EQ(second.ev(900000), raw2ev[900000]);
    }
    {
        // Whichever was built first, each white survives its own round trip.
        ev_tables_in_use t(EV_TABLES_FINAL, BLACK, 12000 * 64);
        EXPECT_EQ(t.raw(t.ev(12000 * 64)), low0[raw2ev[12000 * 64]]);
        EXPECT_GE(t.raw(t.ev(12000 * 64)), 12000 * 64);
    }
    {
        ev_tables_in_use t(EV_TABLES_FINAL, 1024 * 64, 14000 * 64);
        EXPECT_EQ(t.ev(1024 * 64), 0);
        EXPECT_EQ(t.ev(1025 * 64), 32768);
        EXPECT_EQ(t.raw(0), 1024 * 64);
        // Lookups outside the tables clamp.
        EXPECT_EQ(t.raw(EV20_MAX + 10), t.raw(EV20_MAX));
        EXPECT_EQ(t.ev(-5), t.ev(0));
        EXPECT_EQ(t.ev(RAW20_MAX + 5), t.ev(RAW20_MAX));
    }
}

TEST(EvTables20, TransitionCurve) {
    std::shared_ptr<const transition_curve_table> c = transition_curve(BLACK);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->black, BLACK);
    EXPECT_DOUBLE_EQ(c->weight[0], 0);
    EXPECT_DOUBLE_EQ(c->weight[BLACK], 0);
    EXPECT_DOUBLE_EQ(c->weight[BLACK + 64 * 16], 0);
    EXPECT_NEAR(c->weight[BLACK + 64 * 32], 0.146, 0.001);
    EXPECT_NEAR(c->weight[BLACK + 64 * 64], 0.5, 1e-12);
    EXPECT_NEAR(c->weight[BLACK + 64 * 128], 0.854, 0.001);
    EXPECT_DOUBLE_EQ(c->weight[BLACK + 64 * 256], 1);
    EXPECT_DOUBLE_EQ(c->weight[RAW20_MAX], 1);
    // Another black level gives another curve; the one held stays valid.
    std::shared_ptr<const transition_curve_table> other = transition_curve(512 * 64);
    for (int b = 1; b < 8; b++) transition_curve(b * 4096);
    EXPECT_EQ(other->black, 512 * 64);
    EXPECT_NEAR(c->weight[BLACK + 64 * 64], 0.5, 1e-12);
    EXPECT_EQ(transition_curve(BLACK)->black, BLACK);
}

}  // namespace
