// Frames of recordings with different levels reconstructed at the same
// time: the table sets and the transition curves they share, and many
// frames at once, in every mode, byte for byte as one thread makes them.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "dualiso/dual_iso.h"
#include "dualiso/interlaced_scene.h"
#include "dualiso/tables/ev_tables20.h"

namespace {

// The tables a step holds always belong to the levels asked for, and a
// curve always to its own black level, whatever other threads ask.
TEST(DualIsoConcurrency, TableSetsAndCurvesFollowTheBlackLevel) {
    const int blacks[] = {2048 * 64, 1024 * 64, 512 * 64};
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; t++)
        threads.emplace_back([t, &blacks, &failures] {
            for (int round = 0; round < 3; round++) {
                const int black = blacks[(t + round) % 3];
                for (int set = 0; set < EV_TABLE_SET_COUNT; set++) {
                    const int white = (14000 + 500 * ((t + set) % 3)) * 64;
                    ev_tables_in_use tables(ev_table_user(set), black, white);
                    if (tables.ev(black) != 0 || tables.ev(black + 64) != 32768 || tables.raw(0) != black ||
                        tables.raw(tables.ev(white)) < white)
                        failures[t]++;
                }
                std::shared_ptr<const transition_curve_table> curve = transition_curve(black);
                if (!curve || curve->black != black || std::fabs(curve->weight[black + 64 * 64] - 0.5) > 1e-12) failures[t]++;
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 6; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

interlaced_frame scene_with_black(int black, int white = 15000) {
    interlaced_params p;
    p.w = 256;
    p.h = 192;
    p.black = black;
    p.white = white;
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

// The reconstruction modes: interpolation (0 edge-directed), full
// resolution, alias map, chroma smoothing.
struct mode {
    int method, fullres, alias_map, chroma;
};
const mode MODES[] = {{0, 1, 1, 0}, {1, 1, 1, 0}, {0, 1, 1, 2}, {1, 0, 1, 3}, {0, 1, 0, 5}};

struct levels {
    int black, white;
};
const levels LEVELS[] = {{2048, 15000}, {2048, 13000}, {512, 15000}};

// Eight threads, each reconstructing frames of every mode and level set in
// its own order, against the same frames reconstructed one after another.
TEST(DualIsoConcurrency, ManyFramesAtOnceMatchOneThread) {
    constexpr size_t mode_count = sizeof MODES / sizeof MODES[0], level_count = sizeof LEVELS / sizeof LEVELS[0];
    constexpr size_t jobs = mode_count * level_count;
    auto reconstruct = [](size_t job) {
        const mode& m = MODES[job % mode_count];
        const levels& l = LEVELS[job / mode_count];
        interlaced_frame f = scene_with_black(l.black, l.white);
        dual_iso_reconstruct(f.headers, f.px.data(), m.method, m.fullres, m.alias_map, m.chroma);
        return f.px;
    };
    testing::internal::CaptureStdout();
    std::vector<std::vector<uint16_t>> alone;
    for (size_t j = 0; j < jobs; j++) alone.push_back(reconstruct(j));
    constexpr int threads = 8;
    std::vector<std::vector<std::vector<uint16_t>>> together(threads, std::vector<std::vector<uint16_t>>(jobs));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([t, &together, &reconstruct] {
            for (size_t k = 0; k < jobs; k++) {
                const size_t j = (k * 7 + size_t(t) * 3) % jobs;  // 7 is prime to the job count
                together[t][j] = reconstruct(j);
            }
        });
    for (std::thread& t : pool) t.join();
    testing::internal::GetCapturedStdout();
    const interlaced_frame untouched = scene_with_black(LEVELS[0].black, LEVELS[0].white);
    EXPECT_NE(alone[0], untouched.px) << "the frame should be reconstructed";
    for (int t = 0; t < threads; t++)
        for (size_t j = 0; j < jobs; j++) EXPECT_TRUE(together[t][j] == alone[j]) << "thread " << t << ", job " << j;
}

}  // namespace
