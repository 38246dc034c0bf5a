// Frames of several recordings, with and without focus-pixel maps, corrected
// at once from several threads: each map key is loaded once, each recording
// handle gets one stripe record, and every frame comes out as a lone render would
// have made it (clean under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "container/frame_headers.h"
#include "container/recording.h"
#include "corrections/focus_pixels.h"
#include "corrections/raw_tables.h"
#include "corrections/vertical_stripes.h"

namespace {

constexpr int W = 128, H = 64;
constexpr int RECORDINGS = 6, THREADS = 8, FRAMES_PER_THREAD = 12;

frame_headers headers_for(int recording) {
    frame_headers fh{};
    fh.idnt.camera_model = 0x9000u + uint32_t(recording);
    fh.rawi.raw_width = W;
    fh.rawi.raw_height = H;
    fh.rawi.frame_width = W;
    fh.rawi.frame_height = H;
    fh.rawi.black_level = 2048;
    fh.rawi.white_level = 15000;
    fh.rawi.sensor_frame_bytes = W * H * 14 / 8;
    return fh;
}

std::string recording_path(int recording) { return "/src/clip" + std::to_string(recording) + ".KRX"; }

// The handles the renders share, one per recording (the stripe gains live
// in them).
recording_ptr handles[RECORDINGS];

// Phase 4 is 2% dark; focus sites on a grid read high.
std::vector<uint16_t> frame_for(int recording, int frame) {
    std::vector<uint16_t> px(size_t(W) * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int level = 1000 + 7 * ((x * 13 + y * 7 + frame * 3 + recording) % 50);
            if (x % 8 == 4) level = level * 98 / 100;
            if (y % 6 == 1 && x % 8 == 2) level += 3000;
            px[size_t(y) * W + x] = uint16_t(2048 + level);
        }
    return px;
}

void correct(int recording, std::vector<uint16_t>& px, stripe_record** used) {
    const frame_headers fh = headers_for(recording);
    repair_focus_pixels(fh, px.data(), 0);
    stripe_record* r = stripe_record_of(*handles[recording]).get();  // the handle keeps it
    estimate_stripe_gains(fh, r, px.data());
    *used = r;
    correct_vertical_stripes(fh, r, px.data(), px.size());
}

TEST(FocusStripesConcurrency, ManyRecordingsFromManyThreads) {
    // As at start-up: the tables exist before any rendering thread.
    get_raw2ev_double(0);
    get_raw2ev(0);
    get_ev2raw();
    char tmpl[] = "/tmp/krxfs_tsan_fpm_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // Even recordings have a map, odd ones none.
    for (int r = 0; r < RECORDINGS; r += 2) {
        char name[64];
        snprintf(name, sizeof name, "/%x_%dx%d.fpm", 0x9000u + unsigned(r), W, H);
        FILE* f = fopen((dir + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (int y = 1; y < H; y += 6)
            for (int x = 2; x < W; x += 8) fprintf(f, "%d %d\n", x, y);
        fclose(f);
    }
    set_focus_pixel_map_directory(dir.c_str());
    for (int r = 0; r < RECORDINGS; r++) handles[r] = open_recording(recording_path(r));

    struct outcome {
        int recording, frame;
        std::vector<uint16_t> px;
        stripe_record* record;
    };
    std::vector<std::vector<outcome>> results(THREADS);
    std::atomic<bool> go{false};
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < FRAMES_PER_THREAD; i++) {
                outcome o{(t + i) % RECORDINGS, i % 4, {}, nullptr};
                o.px = frame_for(o.recording, o.frame);
                correct(o.recording, o.px, &o.record);
                results[t].push_back(std::move(o));
            }
        });
    go = true;
    for (auto& th : threads) th.join();
    const std::string out = testing::internal::GetCapturedStdout();

    // Each map was loaded once.
    size_t loads = 0;
    for (size_t at = out.find("Loading focus pixel map"); at != std::string::npos;
         at = out.find("Loading focus pixel map", at + 1))
        loads++;
    EXPECT_EQ(loads, size_t(RECORDINGS / 2));

    for (int r = 0; r < RECORDINGS; r++) {
        stripe_record* record = stripe_record_of(*handles[r]).get();
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->stripes_present.load(), 1) << r;
        for (const auto& list : results)
            for (const auto& o : list) {
                if (o.recording != r) continue;
                EXPECT_EQ(o.record, record);
                // Alone, a frame is focus-repaired and then either scaled (gains
                // published) or not yet (its render came before the estimate).
                std::vector<uint16_t> focus_only = frame_for(r, o.frame);
                repair_focus_pixels(headers_for(r), focus_only.data(), 0);
                std::vector<uint16_t> scaled = focus_only;
                correct_vertical_stripes(headers_for(r), record, scaled.data(), scaled.size());
                EXPECT_TRUE(o.px == scaled || o.px == focus_only) << "recording " << r << " frame " << o.frame;
                if (r % 2 == 0) {
                    EXPECT_NE(focus_only, frame_for(r, o.frame));
                }
            }
    }
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
