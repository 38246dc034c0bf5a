// Frames of recordings with different black levels reconstructed at the
// same time: the table sets and the transition curves they share.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "dualiso/dual_iso.h"
#include "dualiso/ev_tables20.h"
#include "dualiso/interlaced_scene.h"

namespace {

// Under a set's lock its tables always belong to the black level asked for,
// and a curve always to its own black level, whatever other threads ask.
TEST(DualIsoConcurrency, TableSetsAndCurvesFollowTheBlackLevel) {
    const int blacks[] = {2048 * 64, 1024 * 64, 512 * 64};
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; t++)
        threads.emplace_back([t, &blacks, &failures] {
            for (int round = 0; round < 3; round++) {
                const int black = blacks[(t + round) % 3];
                for (int set = 0; set < EV_TABLE_SET_COUNT; set++) {
                    ev_tables_in_use tables(ev_table_user(set), black, 15000 * 64);
                    if (tables.ev(black) != 0 || tables.ev(black + 64) != 32768 || tables.raw(0) != black)
                        failures[t]++;
                }
                std::shared_ptr<const transition_curve_table> curve = transition_curve(black);
                if (!curve || curve->black != black || std::fabs(curve->weight[black + 64 * 64] - 0.5) > 1e-12) failures[t]++;
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 6; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

interlaced_frame scene_with_black(int black) {
    interlaced_params p;
    p.w = 256;
    p.h = 192;
    p.black = black;
    p.colour = true;
    p.noise = 2;
    return make_interlaced_frame(p, ramp_scene(p.w, 1e-3));
}

TEST(DualIsoConcurrency, TwoRecordingsAtOnce) {
    const int blacks[] = {2048, 512};
    std::vector<interlaced_frame> expected;
    testing::internal::CaptureStdout();
    for (int black : blacks) {
        interlaced_frame f = scene_with_black(black);
        EXPECT_EQ(dual_iso_reconstruct(f.headers, f.px.data(), 1, 1, 1, 2), 1);
        expected.push_back(f);
    }
    std::vector<interlaced_frame> results(4, scene_with_black(0));
    std::vector<int> outcomes(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t, &blacks, &results, &outcomes] {
            results[t] = scene_with_black(blacks[t % 2]);
            outcomes[t] = dual_iso_reconstruct(results[t].headers, results[t].px.data(), t / 2, 1, 1, 2);
        });
    for (std::thread& t : threads) t.join();
    testing::internal::GetCapturedStdout();
    for (int t = 0; t < 4; t++) {
        EXPECT_EQ(outcomes[t], 1) << t;
        EXPECT_EQ(results[t].headers.rawi.black_level, 4 * blacks[t % 2]) << t;
        // A mean23 frame matches the same frame reconstructed alone.
        if (t / 2 == 1) {
            EXPECT_EQ(results[t].px, expected[t % 2].px) << t;
        }
    }
}

}  // namespace
