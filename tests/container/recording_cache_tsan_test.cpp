// Readers of recordings while the recordings change under them and the
// bounded cache drops handles: every reader sees one whole version of a
// recording, and a version it holds stays valid.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "container/recording.h"
#include "container/recording_dir.h"

namespace {

TEST(recording_cache_threads, readers_see_whole_versions_while_recordings_change) {
    constexpr int READERS = 6;
    constexpr int RECORDINGS = 40;  // more than the cache keeps
    recording_dir dir;
    std::vector<krx_recording_plan> plans;
    for (int i = 0; i < RECORDINGS; i++) {
        krx_recording_plan s = dir.plan("clip" + std::to_string(i) + ".KRX");
        s.frame_count = 4;
        s.width = 8;
        s.height = 2;
        s.recording_id = 100 + uint64_t(i);
        ASSERT_TRUE(write_recording(s));
        plans.push_back(s);
    }
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < READERS; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; !done.load(); round++) {
                const krx_recording_plan& s = plans[size_t(t * 7 + round) % plans.size()];
                recording_ptr r = open_recording(s.path);
                const uint32_t frames = r->frame_count();
                // A version has 4 or 6 frames, and all of them are there.
                if (frames != 4 && frames != 6) bad++;
                frame_headers h;
                for (uint32_t n = 0; n < frames; n++)
                    if (recording_frame_headers(*r, n, &h) != 1 || h.vidf.frame_number != n) bad++;
                (void)r->debug_log();
                (void)r->audio_pieces();
            }
        });
    // The writer: recordings grow and shrink (each new version renamed into
    // place whole), some lose their index.
    for (int round = 0; round < 30; round++) {
        krx_recording_plan s = plans[size_t(round) % plans.size()];
        const std::string target = s.path;
        s.path = dir.file("next.KRX");
        s.frame_count = round % 2 ? 6 : 4;
        write_recording(s);
        rename(s.path.c_str(), target.c_str());
        s.path = target;
        if (round % 3 == 0) unlink(index_file_name(s.path).c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    release_recordings();
}

}  // namespace
