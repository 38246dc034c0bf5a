// The debug log: DEBG texts joined in index order, each appended at the
// first NUL of the text before it.
#include "container/debug_log.h"

#include <gtest/gtest.h>

#include <cstring>

#include "container/recording_dir.h"

namespace {

using namespace std::string_literals;

struct log_case {
    const char* name;
    std::vector<std::string> texts;  // one DEBG block each, bytes as given
    // No value means that the recording has no DEBG block; an empty string means that there was
    // one but it held no text.
    std::optional<std::string> expected;
};

class debug_log : public ::testing::TestWithParam<log_case> {};

TEST_P(debug_log, joins_texts_at_the_first_nul) {
    recording_dir dir;
    std::string p = dir.file("clip.KRX");
    std::vector<krx_bytes> blocks = {build_krxi(1, 0, 0, 0, 25, 1)};
    // Each text gets a time stamp 10 above the one before, with a VIDF block one tick after it.
    // Index order then equals the order given, and the blocks in between must add nothing to the
    // log.
    uint64_t ts = 10;
    for (const std::string& t : GetParam().texts) {
        blocks.push_back(build_debg(ts, t));
        blocks.push_back(build_vidf(ts + 1, 0, krx_bytes(8, 0)));
        ts += 10;
    }
    ASSERT_TRUE(write_blocks(p, blocks));
    EXPECT_EQ(krx_read_debug_log(p), GetParam().expected);
}

// The s suffix keeps the bytes after a NUL, which a plain literal would lose on its way into a
// string. For "ab\0cd" followed by "ef", the second text starts at the NUL, so cd is dropped and
// abef remains.
INSTANTIATE_TEST_SUITE_P(
    cases, debug_log,
    ::testing::Values(log_case{"no_debg_block", {}, std::nullopt},
                      log_case{"two_without_nul", {"abc", "de"}, "abcde"s},
                      log_case{"nul_terminated_first", {"abcd\0"s, "ef"}, "abcdef"s},
                      log_case{"nul_in_the_middle", {"ab\0cd"s, "ef"}, "abef"s},
                      log_case{"empty_block_adds_nothing", {"ab", "", "cd"}, "abcd"s},
                      log_case{"only_an_empty_block", {""}, ""s},
                      log_case{"three_lines", {"one\n", "two\n", "three\n"}, "one\ntwo\nthree\n"s}),
    [](const ::testing::TestParamInfo<log_case>& i) { return std::string(i.param.name); });

TEST(debug_log_file, follows_index_order_across_chunk_files) {
    recording_dir dir;
    std::string p = dir.file("clip.KRX");
    // The stamps 30 and 10 stand in the main file and 20 in the chunk, so neither file order nor
    // block order alone gives the expected sentence.
    ASSERT_TRUE(write_blocks(p, {build_krxi(5, 0, 0, 0, 25, 1), build_debg(30, "third "), build_debg(10, "first ")}));
    ASSERT_TRUE(write_blocks(chunk_file_name(p, 0), {build_krxi(5, 1, 0, 0, 25, 1), build_debg(20, "second ")}));
    EXPECT_EQ(krx_read_debug_log(p), "first second third "s);
}

TEST(debug_log_file, writer_texts_come_back) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.debug_texts = {"started\n", "stopped\n"};
    s.chunk_files = 1;
    ASSERT_TRUE(write_recording(s));
    EXPECT_EQ(krx_read_debug_log(s.path), "started\nstopped\n"s);
}

TEST(debug_log_file, text_length_past_the_file_adds_nothing) {
    recording_dir dir;
    std::string p = dir.file("clip.KRX");
    krx_bytes broken = build_debg(20, "xyz");
    uint32_t huge = 0x7FFFFFFF;
    // Overwrites the four bytes at offset 20, the text length, with 2147483647, far more than the
    // file holds.
    std::memcpy(broken.data() + 20, &huge, 4);
    // The texts on both sides of the broken block must survive: reading goes on to the last one
    // after the bad length.
    ASSERT_TRUE(write_blocks(p, {build_krxi(5, 0, 0, 0, 25, 1), build_debg(10, "kept"), broken, build_debg(30, "!")}));
    EXPECT_EQ(krx_read_debug_log(p), "kept!"s);
}

TEST(debug_log_file, missing_recording_gives_nothing) {
    recording_dir dir;
    testing::internal::CaptureStderr();
    EXPECT_EQ(krx_read_debug_log(dir.file("none.KRX")), std::nullopt);
    // Ends the capture and drops the message, whose wording is not checked here.
    testing::internal::GetCapturedStderr();
}

}  // namespace
