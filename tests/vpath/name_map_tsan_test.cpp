// The name map is shared by all operation threads: concurrent adds and
// finds see whole entries only.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vpath/paths.h"

// Eight threads add the same 200 keys with equal values, so whichever add wins, every find has one
// right answer. Keys go in as "/dir/Clip7" and are looked up as "/DIR/clip7", which exercises the
// case folding too.
TEST(shared_maps, concurrent_adds_and_finds_are_consistent) {
    release_name_map();
    constexpr int threads = 8, keys = 200;
    std::vector<std::thread> workers;
    // Each thread writes only its own slot, and the slots are read after the joins, so they need
    // no lock.
    std::vector<int> mismatches(threads, 0);
    for (int t = 0; t < threads; t++)
        workers.emplace_back([t, &mismatches] {
            for (int round = 0; round < 3; round++)
                for (int k = 0; k < keys; k++) {
                    std::string key = "/dir/Clip" + std::to_string(k);
                    std::string recording = "/src/dir/clip" + std::to_string(k) + ".KRX";
                    name_map_add(recording, key);
                    opt_string found = name_map_find("/DIR/clip" + std::to_string(k));
                    if (!found || *found != recording) mismatches[t]++;
                }
        });
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; t++) EXPECT_EQ(mismatches[t], 0) << t;
    release_name_map();
}
