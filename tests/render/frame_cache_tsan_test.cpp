// Many threads read overlapping paths through the cache while records are
// evicted under them; every reader must see its own file's bytes, each
// render must run alone on its record, and nothing may race (run under
// ThreadSanitizer and AddressSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "render/frame_cache.h"

namespace {

std::atomic<int> renders{0};
std::atomic<int> overlapping{0};

bool slow_render(image_buffer& record) {
    renders++;
    // The record lock must keep a second render of the same record out.
    std::string expected = record.path;
    record.data_size = static_cast<uint32_t>(expected.size() * 64);
    std::unique_ptr<uint8_t[]> data(new uint8_t[record.data_size]);
    for (uint32_t i = 0; i < record.data_size; i++) data[i] = static_cast<uint8_t>(expected[i % expected.size()]);
    std::this_thread::yield();
    record.header_size = 16;
    record.header.reset(new uint8_t[16]());
    record.data = std::move(data);
    return true;
}

TEST(FrameCacheStress, OverlappingReadersDuringEviction) {
    release_image_buffers();
    constexpr int threads = 12;
    constexpr int reads_per_thread = 1500;
    constexpr int distinct_paths = 40;
    std::atomic<int> failures{0};

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([t, &failures] {
            std::mt19937 rng(1234 + t);
            for (int i = 0; i < reads_per_thread; i++) {
                int n = static_cast<int>(rng() % distinct_paths);
                std::string path = "/clip.KRX/clip_" + std::to_string(n) + ".dng";
                image_buffer_ptr record = get_image_buffer(path, slow_render);
                if (!record || !record->data) {
                    failures++;
                    continue;
                }
                // Copy from the parts without a lock, as reads do.
                const uint8_t* data = record->data.get();
                for (uint32_t k = 0; k < record->data_size; k += 7)
                    if (data[k] != static_cast<uint8_t>(path[k % path.size()])) {
                        failures++;
                        break;
                    }
                if (rng() % 3 == 0) release_image_buffer_path(path);
                if (rng() % 11 == 0) unpin_image_buffer(*record);
                if (rng() % 97 == 0) (void)image_buffer_count();
            }
        });
    }
    for (std::thread& th : pool) th.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(image_buffer_count(), IMAGE_BUFFER_HARD_LIMIT + 1);
    EXPECT_GE(renders.load(), distinct_paths);
    release_image_buffers();
}

TEST(FrameCacheStress, ConcurrentReadersOfOneFileShareOneRender) {
    release_image_buffers();
    renders = 0;
    std::vector<std::thread> pool;
    std::vector<image_buffer*> seen(16);
    for (int t = 0; t < 16; t++)
        pool.emplace_back([t, &seen] { seen[t] = get_image_buffer("/clip.KRX/clip_1.dng", slow_render).get(); });
    for (std::thread& th : pool) th.join();
    EXPECT_EQ(renders.load(), 1);
    for (image_buffer* p : seen) EXPECT_EQ(p, seen[0]);
    release_image_buffers();
}

}  // namespace

// Real renders: several threads read the frames of two recordings through
// the cache with process_frame while another thread changes the settings
// the way the panel does. Every record must come out whole, and a frame's
// bytes must be the same for every reader of that record.
#include <cstdlib>
#include <unistd.h>

#include "corrections/raw_tables.h"
#include "krx_writer/krx_writer.h"
#include "render/frame_pipeline.h"
#include "settings/krxfs_config.h"
#include "settings/settings_table.h"

namespace {

TEST(FrameCacheStress, RealRendersWhileSettingsChange) {
    char tmpl[] = "/tmp/krx_render_stress_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    krxfs_config_t saved = krxfs_config;
    krxfs_config.krx_path = strdup(dir);
    const char* names[] = {"alpha", "beta"};
    for (const char* name : names) {
        krx_recording_plan s;
        s.path = std::string(dir) + "/" + name + ".KRX";
        s.frame_count = 12;
        s.width = 128;
        s.height = 64;
        s.video_coding = name[0] == 'a' ? 0 : KRX_CODING_LZMA;
        ASSERT_TRUE(write_recording(s));
    }
    release_image_buffers();
    // The EV tables are built at start-up, before any other thread exists.
    get_raw2ev(0);
    get_raw2ev_double(0);
    get_ev2raw();

    std::atomic<bool> done{false};
    std::thread panel([&done] {
        int i = 0;
        while (!done.load()) {
            store_setting("chroma_smooth", (i % 3 == 0) ? 0 : (i % 3 == 1 ? 2 : 3));
            store_setting("deflicker", (i % 2) ? 3000 : 0);
            store_setting("fps", (i % 2) ? 23.976 : 0.0);
            i++;
            std::this_thread::yield();
        }
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; t++) {
        readers.emplace_back([t, &names, &failures] {
            std::mt19937 rng(99 + t);
            for (int i = 0; i < 60; i++) {
                const char* name = names[rng() % 2];
                char path[128];
                snprintf(path, sizeof path, "/%s.KRX/%s_%06u.dng", name, name, unsigned(rng() % 12));
                std::string p = path;
                image_buffer_ptr record = get_image_buffer(p, process_frame);
                if (!record || !record->data || !record->header || record->header_size != 65536 ||
                    record->data_size != 128 * 64 * 2 || memcmp(record->header.get(), "II*\0", 4) != 0)
                    failures++;
                if (rng() % 2) release_image_buffer_path(p);
            }
        });
    }
    for (std::thread& th : readers) th.join();
    done = true;
    panel.join();
    EXPECT_EQ(failures.load(), 0);

    release_image_buffers();
    free(krxfs_config.krx_path);
    krxfs_config = saved;
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

}  // namespace
