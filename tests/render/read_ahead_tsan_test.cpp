// Rendering ahead of in-order readers: what gets rendered, what a jump
// renders and cancels, what a settings change cancels, that nothing stays pinned or busy when a reader
// stops, that the workers run as batch threads and each queued frame wakes one,
// and that stopping in the middle of renders is clean (run under
// ThreadSanitizer and AddressSanitizer).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "render/read_ahead.h"
#include "render_fixture.h"

namespace {

constexpr int idle_wait_ms = 60000;

class ReadAhead : public render_fixture {
protected:
    void TearDown() override {
        read_ahead_stop();
        render_fixture::TearDown();
    }

    void write(const std::string& name, uint32_t frames, uint16_t width = 64, uint16_t height = 32) {
        krx_recording_plan p = plan(name);
        p.frame_count = frames;
        p.width = width;
        p.height = height;
        std::string error;
        ASSERT_TRUE(write_recording(p, &error)) << error;
    }
    std::string recording(const std::string& name) const { return dir() + "/" + name + ".KRX"; }

    // A reader's open, first read and release of a frame file.
    image_buffer_ptr read(const std::string& name, uint32_t frame, uint64_t reader, bool render_ahead = true) {
        const std::string path = frame_path(name, frame);
        read_ahead_note_open(path, recording(name), reader, render_ahead);
        image_buffer_ptr record = get_image_buffer(path, process_frame);
        release_image_buffer_path(path);
        return record;
    }

    static bool listed(const std::string& path) {
        const std::vector<std::string> paths = image_buffer_paths();
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
    static std::vector<uint8_t> file_of(const image_buffer& b) {
        std::vector<uint8_t> bytes(b.header.get(), b.header.get() + b.header_size);
        bytes.insert(bytes.end(), b.data.get(), b.data.get() + b.data_size);
        return bytes;
    }
};

TEST_F(ReadAhead, InOrderOpensRenderTheNextFramesUnpinned) {
    write("clip", 20);
    read_ahead_start(4, 2);
    const uint64_t before = read_ahead_state().rendered;
    read("clip", 0, 1);  // a new place: the frames after it
    ASSERT_TRUE(read_ahead_wait_idle(idle_wait_ms));
    EXPECT_EQ(read_ahead_state().rendered, before + 4);
    read("clip", 1, 1);
    ASSERT_TRUE(read_ahead_wait_idle(idle_wait_ms));
    EXPECT_EQ(read_ahead_state().rendered, before + 5);
    for (uint32_t n = 2; n <= 5; n++) EXPECT_TRUE(listed(frame_path("clip", n))) << n;
    EXPECT_FALSE(listed(frame_path("clip", 6)));
    EXPECT_EQ(image_buffer_pinned_count(), 0u);

    // The next open finds its frame rendered, with the bytes of a plain render,
    // and is marked in use from then on like a frame it rendered itself.
    const std::string path = frame_path("clip", 2);
    read_ahead_note_open(path, recording("clip"), 1, true);
    image_buffer_ptr record = get_image_buffer(path, nullptr);
    ASSERT_TRUE(record && record->data);
    EXPECT_EQ(file_of(*record), file_of(*render(path)));
    EXPECT_EQ(image_buffer_pinned_count(), 1u);
    release_image_buffer_path(path);
    ASSERT_TRUE(read_ahead_wait_idle(idle_wait_ms));
    EXPECT_EQ(read_ahead_state().rendered, before + 6);  // frame 6 joined the window
    EXPECT_EQ(image_buffer_pinned_count(), 0u);
}

TEST_F(ReadAhead, NothingBeyondTheLastFrame) {
    write("short", 4);
    read_ahead_start(8, 2);
    const uint64_t before = read_ahead_state().rendered;
    read("short", 0, 7);
    ASSERT_TRUE(read_ahead_wait_idle(idle_wait_ms));
    EXPECT_EQ(read_ahead_state().rendered, before + 3);
    read("short", 1, 7);
    ASSERT_TRUE(read_ahead_wait_idle(idle_wait_ms));
    EXPECT_EQ(read_ahead_state().rendered, before + 3);
    EXPECT_EQ(image_buffer_count(), 4u);
}

TEST_F(ReadAhead, AJumpCancelsTheOldPlaceRendersAroundTheNewOneAndLeavesNothingBusyOrPinned) {
    write("slow", 60, 640, 360);
    store_setting("fix_pattern_noise", 1);  // slow renders: the single worker lags behind
    read_ahead_start(16, 1);
    const read_ahead_counts before = read_ahead_state();
    read("slow", 0, 3);   // frames 1 to 16
    read("slow", 30, 3);  // elsewhere: 31, 29, 32, 28 ... 38, 22
    EXPECT_GE(read_ahead_state().queued, 15u);
    read("slow", 50, 3);  // and elsewhere again: 51, 49 ... 58, 42
    ASSERT_TRUE(read_ahead_wait_idle(idle_wait_ms));
    const read_ahead_counts after = read_ahead_state();
    EXPECT_EQ(after.busy, 0u);
    EXPECT_EQ(after.rendered - before.rendered + after.cancelled - before.cancelled, 3 * 16u);
    EXPECT_GT(after.cancelled, before.cancelled);
    for (uint32_t n : {49u, 51u, 42u, 58u}) EXPECT_TRUE(listed(frame_path("slow", n))) << n;
    EXPECT_FALSE(listed(frame_path("slow", 59)));
    EXPECT_EQ(image_buffer_pinned_count(), 0u);
}

TEST_F(ReadAhead, OpensServedByTheKernelFollowWithoutRendering) {
    write("clip", 20);
    read_ahead_start(3, 1);
    const uint64_t before = read_ahead_state().rendered;
    read("clip", 0, 5, false);
    read("clip", 1, 5, false);
    read("clip", 2, 5, false);
    ASSERT_TRUE(read_ahead_wait_idle(idle_wait_ms));
    EXPECT_EQ(read_ahead_state().rendered, before);
    read("clip", 3, 5, true);  // the kernel no longer had this one
    ASSERT_TRUE(read_ahead_wait_idle(idle_wait_ms));
    EXPECT_EQ(read_ahead_state().rendered, before + 3);
    for (uint32_t n = 4; n <= 6; n++) EXPECT_TRUE(listed(frame_path("clip", n))) << n;
}

TEST_F(ReadAhead, ASettingsChangeDropsFramesRenderedUnderTheOldOnes) {
    write("clip", 20);
    read_ahead_start(4, 2);
    read("clip", 0, 1);
    read("clip", 1, 1);
    ASSERT_TRUE(read_ahead_wait_idle(idle_wait_ms));
    ASSERT_TRUE(listed(frame_path("clip", 5)));
    ASSERT_TRUE(store_setting("deflicker", 3000));
    read("clip", 2, 1);  // rendered now, under the new settings
    ASSERT_TRUE(read_ahead_wait_idle(idle_wait_ms));
    for (uint32_t n = 3; n <= 6; n++) {
        const std::string path = frame_path("clip", n);
        image_buffer_ptr record = get_image_buffer(path, nullptr);
        ASSERT_TRUE(record && record->data) << n;
        EXPECT_EQ(file_of(*record), file_of(*render(path))) << n;
        release_image_buffer_path(path);
    }
}

// Frames rendered ahead never push out the frame a reader holds, and the
// cache stays within its bounds grown by the depth.
TEST_F(ReadAhead, TheFrameBeingReadStays) {
    write("clip", 40);
    const unsigned depth = 8;
    read_ahead_start(depth, 4);
    for (uint32_t n = 0; n < 30; n++) {
        const std::string path = frame_path("clip", n);
        read_ahead_note_open(path, recording("clip"), 9, true);
        image_buffer_ptr record = get_image_buffer(path, process_frame);
        ASSERT_TRUE(read_ahead_wait_idle(idle_wait_ms));
        EXPECT_TRUE(listed(path)) << n;
        EXPECT_LE(image_buffer_count(), IMAGE_BUFFER_SOFT_LIMIT + depth + 1);
        release_image_buffer_path(path);
    }
}

// Readers in threads of their own, in order and jumping, while the settings
// change and the read-ahead is stopped in the middle of its renders.
TEST_F(ReadAhead, ReadersSettingsChangesAndAStopInTheMiddle) {
    write("a", 60, 320, 180);
    write("b", 60, 320, 180);
    read_ahead_start(8);
    std::atomic<bool> reading{true};
    std::vector<std::thread> readers;
    for (uint64_t r = 1; r <= 4; r++)
        readers.emplace_back([&, r] {
            const std::string name = r % 2 ? "a" : "b";
            uint32_t n = uint32_t(r * 7);
            for (int i = 0; i < 40 && reading; i++) {
                image_buffer_ptr record = read(name, n, r);
                EXPECT_TRUE(record && record->data);
                n = (i % 9 == 8) ? (n * 13 + 5) % 60 : (n + 1) % 60;
            }
        });
    std::thread settings([&] {
        for (int i = 0; i < 20 && reading; i++) {
            store_setting("deflicker", i % 2 ? 3000 : 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    read_ahead_stop();  // while readers and renders go on
    reading = false;
    for (std::thread& t : readers) t.join();
    settings.join();
    EXPECT_EQ(read_ahead_state().busy, 0u);
    EXPECT_EQ(image_buffer_pinned_count(), 0u);
    release_image_buffers();
}

// Threads of this process by scheduling policy (field 41 of their stat).
size_t threads_with_policy(int policy) {
    size_t n = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    while (const dirent* e = readdir(tasks)) {
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t name_end = text.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream fields(text.substr(name_end + 2));  // from field 3 on
        std::string field;
        for (int i = 3; i <= 41 && fields >> field; i++) {
        }
        n += !field.empty() && std::stoi(field) == policy;
    }
    closedir(tasks);
    return n;
}

// Renders ahead never preempt the thread that queued them (it answers a
// reader), and a jump that queues more frames than there are workers gets
// them all rendered although each wake starts one worker.
TEST_F(ReadAhead, WorkersRunAsBatchThreadsAndEveryQueuedFrameIsRendered) {
    write("clip", 30);
    const size_t before = threads_with_policy(SCHED_BATCH);
    read_ahead_start(6, 3);
    EXPECT_EQ(threads_with_policy(SCHED_BATCH), before + 3);
    const uint64_t rendered = read_ahead_state().rendered;
    read("clip", 10, 1);  // a jump: 6 frames around it, for 3 workers
    ASSERT_TRUE(read_ahead_wait_idle(idle_wait_ms));
    EXPECT_EQ(read_ahead_state().rendered, rendered + 6);
    for (uint32_t n : {7u, 8u, 9u, 11u, 12u, 13u}) EXPECT_TRUE(listed(frame_path("clip", n))) << n;
    read_ahead_stop();
    EXPECT_EQ(threads_with_policy(SCHED_BATCH), before);
    release_image_buffers();
}

}  // namespace
