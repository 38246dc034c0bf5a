// The krx_write command line: a recording from options, and the demo set.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../container/recording_dir.h"
#include "container/debug_log.h"
#include "container/frame_headers.h"

namespace {

int run(const std::string& args) {
    std::string cmd = std::string(KRX_WRITE_BINARY) + " " + args + " >/dev/null";
    return std::system(cmd.c_str());
}

TEST(krx_write, options_make_the_recording_they_describe) {
    recording_dir dir;
    std::string out = dir.file("take.KRX");
    ASSERT_EQ(run("--frames=5 --size=10x6 --bits=10 --coding=lzma --chunks=2 --audio --gap=4 --debug=hi " + out), 0);
    EXPECT_TRUE(file_exists(dir.file("take.K00")));
    EXPECT_TRUE(file_exists(dir.file("take.K01")));
    EXPECT_FALSE(file_exists(dir.file("take.K02")));
    EXPECT_EQ(count_video_frames(out), 5u);
    EXPECT_EQ(krx_read_debug_log(out), std::optional<std::string>("hi"));
    krx_recording_plan s;
    s.width = 10;
    s.height = 6;
    s.bits_per_pixel = 10;
    s.white_level = 1023;  // the tool fits the default levels to the depth
    s.black_level = 0;
    frame_headers h;
    EXPECT_EQ(read_frame(out, 4, &h), frame_samples(s, 4));
    EXPECT_EQ(h.krxi.video_coding, KRX_CODING_LZMA);
    EXPECT_EQ(h.krxi.audio_coding, 1);
    EXPECT_EQ(h.vidf.payload_gap, 4u);
    EXPECT_EQ(h.rawi.bits_per_pixel, 10);
}

TEST(krx_write, bad_options_are_refused) {
    recording_dir dir;
    EXPECT_NE(run("--coding=jpeg2000 " + dir.file("x.KRX") + " 2>/dev/null"), 0);
    EXPECT_NE(run("--size=0x4 " + dir.file("x.KRX") + " 2>/dev/null"), 0);
    EXPECT_NE(run("2>/dev/null"), 0);
    EXPECT_FALSE(file_exists(dir.file("x.KRX")));
}

TEST(krx_write, demo_set_holds_readable_recordings_a_subfolder_and_a_text_file) {
    recording_dir dir;
    std::string demo = dir.file("demo");
    ASSERT_EQ(run("--demo " + demo), 0);
    EXPECT_TRUE(file_exists(demo + "/notes.txt"));
    struct {
        const char* name;
        uint32_t frames;
        uint16_t coding;
        bool audio, log;
        int chunks;
    } recordings[] = {
        {"clip01.KRX", 24, 0, true, true, 1},
        {"clip02_lzma.KRX", 24, KRX_CODING_LZMA, false, false, 1},
        {"clip03_ljpeg.KRX", 24, KRX_CODING_LJPEG, false, false, 1},
        {"clip04_chunks.KRX", 36, 0, true, false, 4},
        {"more/clip05.KRX", 24, 0, false, false, 1},
    };
    for (const auto& r : recordings) {
        std::string p = demo + "/" + r.name;
        EXPECT_EQ(count_video_frames(p), r.frames) << r.name;
        EXPECT_EQ(load_chunks(p)->count, r.chunks) << r.name;
        frame_headers h;
        testing::internal::CaptureStderr();
        std::vector<uint16_t> last = read_frame(p, r.frames - 1, &h);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.name;
        ASSERT_FALSE(last.empty()) << r.name;
        EXPECT_EQ(h.krxi.video_coding, r.coding) << r.name;
        EXPECT_EQ(h.krxi.audio_coding == 1, r.audio) << r.name;
        EXPECT_EQ(krx_read_debug_log(p).has_value(), r.log) << r.name;
        for (uint16_t v : last) {
            ASSERT_GE(v, h.rawi.black_level) << r.name;
            ASSERT_LE(v, h.rawi.white_level) << r.name;
        }
    }
}

}  // namespace
