// Eviction order and limits of the frame buffer cache, with a fake renderer
// that counts its calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "render/frame_cache.h"

namespace {

std::atomic<int> render_calls{0};

bool fake_render(image_buffer& record) {
    render_calls++;
    record.header_size = 4;
    record.header.reset(new uint8_t[4]());
    record.data_size = static_cast<uint32_t>(record.path.size());
    record.data.reset(new uint8_t[record.data_size]);
    memcpy(record.data.get(), record.path.data(), record.data_size);
    return true;
}

// 1000 bytes of pixels, whatever the path.
bool kilobyte_render(image_buffer& record) {
    render_calls++;
    record.header_size = 0;
    record.data_size = 1000;
    record.data.reset(new uint8_t[1000]());
    return true;
}

bool failing_render(image_buffer&) {
    render_calls++;
    return false;
}

std::string frame_path(int n) { return "/clip.KRX/clip_" + std::to_string(n) + ".dng"; }

class FrameCache : public ::testing::Test {
  protected:
    void SetUp() override {
        release_image_buffers();
        render_calls = 0;
    }
    void TearDown() override {
        release_image_buffers();
        set_image_buffer_memory_share(0);
    }

    // Open, read and (optionally) close one file the way the file system does.
    static image_buffer_ptr read_file(const std::string& path, bool release) {
        image_buffer_ptr record = get_image_buffer(path, fake_render);
        if (release) release_image_buffer_path(path);
        return record;
    }
};

TEST_F(FrameCache, FiveReleasedThenSixthKeepsFive) {
    for (int i = 0; i < 5; i++) read_file(frame_path(i), true);
    EXPECT_EQ(image_buffer_count(), 5u);
    read_file(frame_path(5), true);
    EXPECT_EQ(image_buffer_count(), 5u);
    std::vector<std::string> expected = {frame_path(1), frame_path(2), frame_path(3), frame_path(4), frame_path(5)};
    EXPECT_EQ(image_buffer_paths(), expected);
}

TEST_F(FrameCache, TwentyOpenFilesStopAtSeventeenAndDropTheOldest) {
    std::vector<image_buffer_ptr> held;
    for (int i = 0; i < 20; i++) {
        held.push_back(read_file(frame_path(i), false));
        EXPECT_EQ(image_buffer_count(), static_cast<uint32_t>(std::min(i + 1, 17))) << "after file " << i;
    }
    std::vector<std::string> paths = image_buffer_paths();
    ASSERT_EQ(paths.size(), 17u);
    EXPECT_EQ(paths.front(), frame_path(3));
    EXPECT_EQ(paths.back(), frame_path(19));
    // Removed records stay readable for their holders.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(held[i]->data);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(held[i]->data.get()), held[i]->data_size), frame_path(i));
    }
}

TEST_F(FrameCache, ReleasedRecordsGoFirstOldestFirst) {
    // 0..5 open, then 1 and 3 released: the next creation removes 1 then 3
    // (down to 4 would need more released records), leaving the open ones.
    for (int i = 0; i < 6; i++) read_file(frame_path(i), false);
    release_image_buffer_path(frame_path(3));
    release_image_buffer_path(frame_path(1));
    read_file(frame_path(6), false);
    std::vector<std::string> expected = {frame_path(0), frame_path(2), frame_path(4), frame_path(5), frame_path(6)};
    EXPECT_EQ(image_buffer_paths(), expected);
}

TEST_F(FrameCache, PathDifferingInCaseGetsItsOwnRecordAndRender) {
    image_buffer_ptr lower = read_file("/clip.KRX/clip_000005.dng", false);
    image_buffer_ptr upper = read_file("/clip.KRX/CLIP_000005.DNG", false);
    EXPECT_NE(lower.get(), upper.get());
    EXPECT_EQ(render_calls.load(), 2);
    EXPECT_EQ(image_buffer_count(), 2u);
}

TEST_F(FrameCache, OneRenderHoweverManyReads) {
    image_buffer_ptr first = get_image_buffer(frame_path(7), fake_render);
    for (int i = 0; i < 50; i++) EXPECT_EQ(get_image_buffer(frame_path(7), fake_render).get(), first.get());
    EXPECT_EQ(render_calls.load(), 1);
}

TEST_F(FrameCache, FailedRenderIsTriedAgainAtTheNextRead) {
    image_buffer_ptr record = get_image_buffer(frame_path(1), failing_render);
    EXPECT_FALSE(record->data);
    get_image_buffer(frame_path(1), failing_render);
    EXPECT_EQ(render_calls.load(), 2);
    get_image_buffer(frame_path(1), fake_render);
    get_image_buffer(frame_path(1), fake_render);
    EXPECT_EQ(render_calls.load(), 3);
    EXPECT_EQ(image_buffer_count(), 1u);
}

TEST_F(FrameCache, MarksFollowCreationReleaseAndUnpin) {
    image_buffer_ptr record = get_image_buffer(frame_path(1), fake_render);
    EXPECT_EQ(record->in_use.load(), 1);
    release_image_buffer_path(frame_path(1));
    EXPECT_EQ(record->in_use.load(), 0);
    // Getting a found record never marks it again.
    get_image_buffer(frame_path(1), fake_render);
    EXPECT_EQ(record->in_use.load(), 0);

    image_buffer_ptr preview = get_image_buffer("/clip.KRX/clip_PREVIEW.gif", fake_render);
    unpin_image_buffer(*preview);
    EXPECT_EQ(preview->in_use.load(), 0);
    // The panel's preview and the file system's read of the same path share it.
    EXPECT_EQ(get_image_buffer("/clip.KRX/clip_PREVIEW.gif", fake_render).get(), preview.get());
}

TEST_F(FrameCache, ShutdownReleaseEmptiesTheList) {
    for (int i = 0; i < 3; i++) read_file(frame_path(i), false);
    release_image_buffers();
    EXPECT_EQ(image_buffer_count(), 0u);
    EXPECT_TRUE(image_buffer_paths().empty());
}

// Crafted frames must not pin memory: besides the count, the bytes of the
// records stay below a share of memory (here 2500 bytes), released records
// leaving first, then the oldest open ones, never the record just rendered.
TEST_F(FrameCache, BytesStayBelowTheMemoryShare) {
    set_image_buffer_memory_share(2500);
    EXPECT_EQ(image_buffer_byte_limit(), 2500u);
    std::vector<image_buffer_ptr> held;
    held.push_back(get_image_buffer(frame_path(0), kilobyte_render));
    held.push_back(get_image_buffer(frame_path(1), kilobyte_render));
    release_image_buffer_path(frame_path(1));
    held.push_back(get_image_buffer(frame_path(2), kilobyte_render));
    EXPECT_EQ(image_buffer_paths(), (std::vector<std::string>{frame_path(0), frame_path(2)}));
    held.push_back(get_image_buffer(frame_path(3), kilobyte_render));
    EXPECT_EQ(image_buffer_paths(), (std::vector<std::string>{frame_path(2), frame_path(3)}));
    EXPECT_EQ(image_buffer_bytes(), 2000u);
    set_image_buffer_memory_share(500);  // smaller than one record: it stays alone
    held.push_back(get_image_buffer(frame_path(4), kilobyte_render));
    EXPECT_EQ(image_buffer_paths(), (std::vector<std::string>{frame_path(4)}));
    // Without an override the share is 17 records of the largest one seen.
    set_image_buffer_memory_share(0);
    EXPECT_EQ(image_buffer_byte_limit(), 17u * 1000u);
}

TEST_F(FrameCache, DataPartsComeZeroFilledAlsoWhenReused) {
    const size_t size = 4 << 20;
    {
        image_buffer_ptr record = get_image_buffer(frame_path(0), nullptr);
        record->data = acquire_data_part(size);
        ASSERT_TRUE(record->data);
        record->data_size = size;
        memset(record->data.get(), 0xAB, size);
    }
    release_image_buffers();  // the removed record's part goes to the pool
    std::unique_ptr<uint8_t[]> again = acquire_data_part(size);
    ASSERT_TRUE(again);
    for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(again[i], 0) << i;
    EXPECT_EQ(again[size - 1], 0);
}

}  // namespace
