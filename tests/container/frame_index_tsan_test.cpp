// Several threads asking for the index of one recording at once: building,
// saving and loading are serialised, so every thread gets the whole index.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "container/debug_log.h"
#include "container/frame_headers.h"
#include "container/frame_index.h"
#include "container/recording_dir.h"

namespace {

// Lets eight threads use one recording at the same moment while its index file does not exist, and
// checks that they all get complete results. The reference index is built before the threads
// start. Each round removes the index file, holds the threads back until all have arrived, and
// then runs four different operations that need the index, two threads to each. Failures are
// counted in an atomic and checked after the threads have been joined.
TEST(frame_index_threads, concurrent_first_use_sees_a_complete_index) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 6;
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 200;
    s.width = 8;
    s.height = 2;
    s.chunk_files = 3;
    s.audio = true;
    s.debug_texts = {"log\n"};
    ASSERT_TRUE(write_recording(s));
    std::unique_ptr<chunk_list> chunks = load_chunks(s.path);
    ASSERT_TRUE(chunks);
    std::unique_ptr<frame_index> expected = make_index(*chunks);
    ASSERT_TRUE(expected);

    for (int round = 0; round < ROUNDS; round++) {
        unlink(index_file_name(s.path).c_str());  // every round starts without an index file
        std::atomic<int> ready{0}, bad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; t++)
            threads.emplace_back([&, t] {
                // Announces this thread; the loop after it waits for all eight, so that the calls
                // overlap as much as possible.
                ready++;
                while (ready.load() < THREADS) std::this_thread::yield();
                switch (t % 4) {
                    case 0: {
                        std::unique_ptr<frame_index> i = get_index(s.path);
                        // Comparing the whole block catches an index that was returned half built.
                        if (!i || i->block != expected->block) bad++;
                        break;
                    }
                    case 1:
                        if (count_video_frames(s.path) != s.frame_count) bad++;
                        break;
                    case 2: {
                        frame_headers h;
                        if (krx_get_frame_headers(s.path, 150, &h) != 1 || h.vidf.frame_number != 150) bad++;
                        break;
                    }
                    default:
                        if (krx_read_debug_log(s.path) != std::optional<std::string>("log\n")) bad++;
                }
            });
        for (std::thread& th : threads) th.join();
        EXPECT_EQ(bad.load(), 0) << "round " << round;
    }
}

}  // namespace
