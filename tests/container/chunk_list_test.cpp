// Opening a recording's chunk list: numbering with gaps, the 100-file limit,
// lower-case names and the messages of a missing main file.
#include "container/chunk_list.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "container/recording_dir.h"

namespace {

// One set of files on disk and the size of the list it should give. The count includes the main
// file and the empty places of gaps: with chunks 0 and 2 it is 4, for the main file, K00, a gap
// and K02.
struct chunk_case {
    const char* name;
    const char* main_file;
    std::vector<int> numbered;  // chunk numbers present beside the main file
    int expected_count;
};

class chunk_list_count : public ::testing::TestWithParam<chunk_case> {};

TEST_P(chunk_list_count, counts_up_to_the_last_chunk_file_and_keeps_gaps_closed) {
    const chunk_case& c = GetParam();
    recording_dir dir;
    std::string main_path = dir.file(c.main_file);
    ASSERT_TRUE(write_blocks(main_path, {build_krxi(1, 0, 0, 0, 25, 1)}));
    for (int n : c.numbered) ASSERT_TRUE(write_blocks(chunk_file_name(main_path, n), {build_krxi(1, 1, 0, 0, 25, 1)}));
    std::unique_ptr<chunk_list> list = load_chunks(main_path);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), c.expected_count);
    for (int i = 0; i < list->count(); i++) {
        // Place 0 is the main file and place i belongs to chunk i - 1. With chunks 0 and 2, places
        // 0, 1 and 3 are open and place 2 is closed.
        const bool present = i == 0 || std::count(c.numbered.begin(), c.numbered.end(), i - 1) > 0;
        EXPECT_EQ(list->files[i].is_open(), present) << i;
        EXPECT_EQ(chunk_file(*list, uint32_t(i)) != nullptr, present) << i;
    }
    // Closing also empties the caller's pointer, so the list cannot be used afterwards by mistake.
    close_chunks(list);
    EXPECT_FALSE(list);
}

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; i++) v.push_back(i);
    return v;
}

// Chunks 0 and 8 leave seven numbers missing, which is bridged: 8 + 2 gives 10. Chunks 0 and 9
// leave eight missing, the search ends before 9, and the count stays at 2. With 0 to 99 present,
// the main file and K00 to K98 fill the 100 places.
INSTANTIATE_TEST_SUITE_P(
    cases, chunk_list_count,
    ::testing::Values(chunk_case{"main_only", "clip.KRX", {}, 1},
                      chunk_case{"gap_after_k00", "clip.KRX", {0, 2}, 4},
                      chunk_case{"first_missing", "clip.KRX", {1, 2}, 4},
                      chunk_case{"gap_of_seven_bridged", "clip.KRX", {0, 8}, 10},
                      chunk_case{"gap_of_eight_ends_the_list", "clip.KRX", {0, 9}, 2},
                      chunk_case{"three_chunks", "clip.KRX", {0, 1, 2}, 4},
                      chunk_case{"lower_case", "clip.krx", {0, 1}, 3},
                      chunk_case{"k99_never_opened", "clip.KRX", range(0, 99), 100}),
    [](const ::testing::TestParamInfo<chunk_case>& i) { return std::string(i.param.name); });

// The number is padded to two digits, and the case of the k follows the extension of the main
// file.
TEST(chunk_list, names_replace_the_last_two_characters) {
    EXPECT_EQ(chunk_file_name("/d/clip.KRX", 0), "/d/clip.K00");
    EXPECT_EQ(chunk_file_name("/d/clip.krx", 7), "/d/clip.k07");
    EXPECT_EQ(chunk_file_name("/d/clip.KRX", 98), "/d/clip.K98");
}

// clip.krx keeps its own index beside a clip.KRX of the same stem.
TEST(chunk_list, lower_case_recording_uses_lower_case_chunks_and_an_index_of_its_own) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("take.krx");
    s.chunk_files = 2;
    s.frame_count = 6;
    ASSERT_TRUE(write_recording(s));
    EXPECT_TRUE(file_exists(dir.file("take.k00")));
    EXPECT_TRUE(file_exists(dir.file("take.k01")));
    std::unique_ptr<chunk_list> list = load_chunks(s.path);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 3);
    // The lower-case name gets .IDX added after its extension, while the upper-case one has its
    // extension replaced. Without that difference both recordings would share take.IDX.
    EXPECT_EQ(index_file_name(s.path), dir.file("take.krx.IDX"));
    EXPECT_EQ(index_file_name(dir.file("take.KRX")), dir.file("take.IDX"));
    EXPECT_EQ(count_video_frames(s.path), 6u);
    EXPECT_TRUE(file_exists(dir.file("take.krx.IDX")));
}

TEST(chunk_list, missing_main_file_reports_fopen_error) {
    recording_dir dir;
    std::string p = dir.file("absent.KRX");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_chunks(p));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "load_chunks: fopen('" + p + "') error: No such file or directory\n");
}

TEST(chunk_list, close_refuses_empty_list) {
    std::unique_ptr<chunk_list> none;
    testing::internal::CaptureStderr();
    // A null pointer and a list holding no files are refused alike, each with its own line of the
    // message.
    close_chunks(none);
    std::unique_ptr<chunk_list> empty(new chunk_list);
    close_chunks(empty);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "close_chunks: faulty parameters\nclose_chunks: faulty parameters\n");
}

TEST(chunk_list, chunk_file_refuses_numbers_past_the_list) {
    recording_dir dir;
    std::string p = dir.file("clip.KRX");
    ASSERT_TRUE(write_blocks(p, {build_krxi(1, 0, 0, 0, 25, 1)}));
    std::unique_ptr<chunk_list> list = load_chunks(p);
    ASSERT_TRUE(list);
    EXPECT_NE(chunk_file(*list, 0), nullptr);
    // The list holds the main file alone, so 1 is the first number past its end and has to be
    // refused like the far larger one below.
    EXPECT_EQ(chunk_file(*list, 1), nullptr);
    EXPECT_EQ(chunk_file(*list, 65535), nullptr);
}

}  // namespace
