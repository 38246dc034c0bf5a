// The block-map cache under concurrent reads, evictions and release.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "container/recording.h"
#include "krx_writer/krx_writer.h"
#include "products/audio_wav.h"
#include "products/handmade_recording.h"
#include "products/wav_header.h"

namespace {

// The expected result for one recording, computed before the threads start and only read by them.
struct clip {
    std::string path;
    std::vector<uint8_t> audio;  // the stream after the header, silence included
};

TEST(WavCacheConcurrency, ReadersEvictionAndReleaseAgreeWithTheRecording) {
    scratch_dir dir;
    std::vector<clip> clips;
    // more recordings than the cache holds, so readers also evict each other
    for (int i = 0; i < 40; i++) {
        krx_recording_plan plan;
        plan.path = dir.file("clip" + std::to_string(i) + ".KRX");
        plan.frame_count = 6 + i % 5;
        plan.width = 16;
        plan.height = 8;
        plan.audio = true;
        plan.audio_rate = 8000 + 1000 * (i % 7);
        plan.chunk_files = i % 3;
        std::string error;
        ASSERT_TRUE(write_recording(plan, &error)) << error;
        clip c{plan.path, audio_bytes(plan)};
        uint32_t size = wav_file_size(plan.path);
        // Also guards the code below: a smaller size would wrap in the subtraction, and an empty
        // stream would make the readers' modulo divide by zero.
        ASSERT_GT(size, WAV_HEADER_SIZE);
        // Pads the recorded audio with zeros up to the length the WAV file claims.
        c.audio.resize(size - WAV_HEADER_SIZE, 0);
        clips.push_back(c);
    }

    std::atomic<int> mismatches{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&, t] {
            // Seeding with the thread number gives each reader its own, repeatable sequence of
            // requests.
            std::mt19937 gen(t);
            std::vector<uint8_t> buf(20000);
            for (int i = 0; i < 400; i++) {
                const clip& c = clips[gen() % clips.size()];
                uint32_t a = gen() % uint32_t(c.audio.size());
                uint32_t n = 1 + gen() % uint32_t(buf.size());
                uint32_t got = wav_read(c.path, buf.data(), WAV_HEADER_SIZE + a, n);
                // Reads past the end come back short: with 1000 bytes of audio, a = 900 and n =
                // 500, 100 bytes are expected.
                uint32_t want = std::min<uint32_t>(n, uint32_t(c.audio.size()) - a);
                // The length is compared first, so std::equal runs only on a range inside the
                // expected audio.
                if (got != want || !std::equal(buf.begin(), buf.begin() + got, c.audio.begin() + a)) mismatches++;
            }
        });
    }
    std::thread releaser([&] {
        while (!stop) {
            release_recordings();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Readers are joined before stop is set, so releases go on for as long as anyone reads.
    // Joining the releaser before setting stop would hang.
    for (auto& th : threads) th.join();
    stop = true;
    releaser.join();
    EXPECT_EQ(0, mismatches.load());
    release_recordings();
}

}  // namespace
