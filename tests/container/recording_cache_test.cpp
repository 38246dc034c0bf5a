// The recording handles: one per path, rebuilt when a file of the recording
// or its index changes (looked at once per recheck interval), and what they
// keep for their readers (the attribute record) going with them.
#include "container/recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "container/recording_dir.h"

namespace {

class recording_cache_test : public ::testing::Test {
protected:
    void SetUp() override {
        release_recordings();
        plan = dir.plan("clip07.KRX");
        plan.frame_count = 3;
        plan.width = 8;
        plan.height = 4;
        plan.chunk_files = 1;
        ASSERT_TRUE(write_recording(plan));
    }
    void TearDown() override {
        set_recording_recheck_interval(std::chrono::milliseconds(0));
        release_recordings();
    }
    recording_dir dir;
    krx_recording_plan plan;
};

TEST_F(recording_cache_test, one_handle_per_path) {
    recording_ptr a = open_recording(plan.path);
    EXPECT_EQ(open_recording(plan.path), a);
    EXPECT_EQ(a->frame_count(), 3u);
    EXPECT_TRUE(a->readable());
    // clip07.krx beside clip07.KRX is a recording of its own.
    EXPECT_NE(open_recording(dir.file("clip07.krx")), a);
}

// Each file the handle was built from, changed in its own way: the next
// look gets a new handle.
TEST_F(recording_cache_test, a_changed_file_gives_a_new_handle) {
    struct change_case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"index rebuilt", [&] { unlink(index_file_name(plan.path).c_str()); }},
        {"chunk file grows", [&] { truncate(chunk_file_name(plan.path, 0).c_str(), 10000); }},
        {"chunk file appears", [&] { write_file(chunk_file_name(plan.path, 1), {1, 2, 3}); }},
        {"main file replaced", [&] {
             krx_recording_plan longer = plan;
             longer.frame_count = 5;
             write_recording(longer);
         }},
    };
    for (const change_case& c : cases) {
        recording_ptr before = open_recording(plan.path);
        c.change();
        recording_ptr after = open_recording(plan.path);
        EXPECT_NE(after, before) << c.what;
        EXPECT_EQ(before->frame_count(), 3u) << c.what << ": a holder keeps its version";
    }
}

TEST_F(recording_cache_test, files_are_looked_at_once_per_interval) {
    set_recording_recheck_interval(std::chrono::milliseconds(1000));
    recording_ptr before = open_recording(plan.path);
    unlink(index_file_name(plan.path).c_str());
    EXPECT_EQ(open_recording(plan.path), before) << "trusted within the interval";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_NE(open_recording(plan.path), before);
}

TEST_F(recording_cache_test, the_cache_is_bounded) {
    for (int i = 0; i < 100; i++) {
        krx_recording_plan p = dir.plan("clip" + std::to_string(i) + ".KRX");
        p.frame_count = 1;
        p.width = 8;
        p.height = 2;
        ASSERT_TRUE(write_recording(p));
        EXPECT_EQ(open_recording(p.path)->frame_count(), 1u);
    }
    EXPECT_LE(cached_recording_count(), 32u);
}

}  // namespace
