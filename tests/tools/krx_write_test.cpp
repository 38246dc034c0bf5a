// The krx_write command line: a recording from options, and the demo set.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../container/recording_dir.h"
#include "container/debug_log.h"
#include "container/frame_headers.h"
#include "krx_writer/scene_capture.h"

namespace {

// The string goes through the shell, so quotes and redirections inside args work, as in
// --camera='Canon EOS 7D'. Standard output is dropped, but errors stay visible unless args
// redirects them. The result is the raw value of std::system, which the tests only compare with 0.
int run(const std::string& args) {
    std::string cmd = std::string(KRX_WRITE_BINARY) + " " + args + " >/dev/null";
    return std::system(cmd.c_str());
}

TEST(krx_write, options_make_the_recording_they_describe) {
    recording_dir dir;
    std::string out = dir.file("take.KRX");
    ASSERT_EQ(run("--frames=5 --size=10x6 --bits=10 --coding=lzma --chunks=2 --audio --gap=4 --debug=hi " + out), 0);
    // Chunk numbering starts at 00, so --chunks=2 leaves K00 and K01 beside the .KRX and nothing
    // at K02.
    EXPECT_TRUE(file_exists(dir.file("take.K00")));
    EXPECT_TRUE(file_exists(dir.file("take.K01")));
    EXPECT_FALSE(file_exists(dir.file("take.K02")));
    EXPECT_EQ(count_video_frames(out), 5u);
    EXPECT_EQ(krx_read_debug_log(out), std::optional<std::string>("hi"));
    // The plan repeats only the options that shape the samples. Its 1023 is 2^10 - 1, the largest
    // value that 10 bits hold.
    krx_recording_plan s;
    s.width = 10;
    s.height = 6;
    s.bits_per_pixel = 10;
    s.white_level = 1023;  // the tool fits the default levels to the depth
    s.black_level = 0;
    frame_headers h;
    // Frames count from 0, so 4 is the last of the five. read_frame also fills h, which the checks
    // below depend on.
    EXPECT_EQ(read_frame(out, 4, &h), frame_samples(s, 4));
    EXPECT_EQ(h.krxi.video_coding, KRX_CODING_LZMA);
    EXPECT_EQ(h.krxi.audio_coding, 1);
    EXPECT_EQ(h.vidf.payload_gap, 4u);
    EXPECT_EQ(h.rawi.bits_per_pixel, 10);
}

// The command line names no scene, yet the expected pixels come from scene_chart(): the chart
// options alone have to select the chart. Whatever is not set in s and shot keeps its struct
// default, so the tool's defaults must agree with those too.
TEST(krx_write, chart_options_make_the_scene_they_describe) {
    recording_dir dir;
    std::string out = dir.file("dual.KRX");
    ASSERT_EQ(run("--frames=2 --size=96x64 --dual-iso=1 --iso-gap=2.5 --black-delta=-3 --read-noise=2,5 "
                  "--green-blue --exposure=2 --camera='Canon EOS 7D' --wb=3 --pattern-noise=1.5 " + out), 0);
    krx_recording_plan s;
    s.width = 96;
    s.height = 64;
    s.camera_name = "Canon EOS 7D";
    s.wb_preset = 3;
    scene_capture shot;
    shot.dual_iso = true;
    shot.line_pattern = 1;
    shot.iso_gap_ev = 2.5;
    shot.black_delta = -3;
    // --read-noise=2,5 carries two values, the first for the dark rows and the second for the
    // bright ones.
    shot.read_noise = 2;
    shot.bright_read_noise = 5;
    shot.green_blue_first = true;
    shot.exposure = 2;
    shot.pattern_noise = 1.5;
    s.pixels = scene_content(s, scene_chart(), shot);
    frame_headers h;
    EXPECT_EQ(read_frame(out, 1, &h), frame_samples(s, 1));
    EXPECT_EQ(h.wbal.wb_preset, 3u);

    out = dir.file("custom.KRX");
    // Custom gains have to switch the header to preset 6, and the third number of the list is the
    // blue gain.
    ASSERT_EQ(run("--frames=1 --size=32x16 --scene=chart --wb-gains=1,2,3 --clip-at-black " + out), 0);
    read_frame(out, 0, &h);
    EXPECT_EQ(h.wbal.wb_preset, 6u);
    EXPECT_EQ(h.wbal.custom_gain_b, 3u);
}

TEST(krx_write, bad_options_are_refused) {
    recording_dir dir;
    EXPECT_NE(run("--coding=jpeg2000 " + dir.file("x.KRX") + " 2>/dev/null"), 0);
    EXPECT_NE(run("--size=0x4 " + dir.file("x.KRX") + " 2>/dev/null"), 0);
    for (const char* bad : {"--dual-iso=4", "--dual-iso=", "--iso-gap=7", "--scene=zoneplate", "--exposure=0",
                            "--read-noise=-1", "--wb-gains=1,2", "--pattern-noise=-1"})
        EXPECT_NE(run(std::string(bad) + " " + dir.file("x.KRX") + " 2>/dev/null"), 0) << bad;
    // With neither an option nor an output path the tool has nothing to write and must fail as
    // well.
    EXPECT_NE(run("2>/dev/null"), 0);
    // Checked once after all the runs: a refusal must come before the output file is made, or must
    // leave none behind.
    EXPECT_FALSE(file_exists(dir.file("x.KRX")));
}

TEST(krx_write, demo_set_holds_readable_recordings_a_subfolder_and_a_text_file) {
    recording_dir dir;
    std::string demo = dir.file("demo");
    ASSERT_EQ(run("--demo " + demo), 0);
    EXPECT_TRUE(file_exists(demo + "/notes.txt"));
    // One row for each recording of the demo set. The coding is compared with the header's
    // video_coding, where 0 appears for the clips that are neither LZMA nor LJPEG; chunks is the
    // count that load_chunks reports.
    struct {
        const char* name;
        uint32_t frames;
        uint16_t coding;
        bool audio, log;
        int chunks;
        bool dual_iso;  // read noise may then reach below black
    } recordings[] = {
        {"clip01.KRX", 24, 0, true, true, 1, false},
        {"clip02_lzma.KRX", 24, KRX_CODING_LZMA, false, false, 1, false},
        {"clip03_ljpeg.KRX", 24, KRX_CODING_LJPEG, false, false, 1, false},
        {"clip04_chunks.KRX", 36, 0, true, false, 4, false},
        {"more/clip05.KRX", 24, 0, false, false, 1, false},
        {"clip06_dual_iso.KRX", 8, 0, false, false, 1, true},
    };
    for (const auto& r : recordings) {
        std::string p = demo + "/" + r.name;
        EXPECT_EQ(count_video_frames(p), r.frames) << r.name;
        EXPECT_EQ(load_chunks(p)->count(), r.chunks) << r.name;
        frame_headers h;
        // Anything the reader prints to standard error while it fetches the last frame fails the
        // test, even if samples come back.
        testing::internal::CaptureStderr();
        std::vector<uint16_t> last = read_frame(p, r.frames - 1, &h);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.name;
        // An empty frame would let the loop over the samples pass without checking a single one.
        ASSERT_FALSE(last.empty()) << r.name;
        EXPECT_EQ(h.krxi.video_coding, r.coding) << r.name;
        EXPECT_EQ(h.krxi.audio_coding == 1, r.audio) << r.name;
        EXPECT_EQ(krx_read_debug_log(p).has_value(), r.log) << r.name;
        for (uint16_t v : last) {
            if (!r.dual_iso) {
                ASSERT_GE(v, h.rawi.black_level) << r.name;
            }
            ASSERT_LE(v, h.rawi.white_level) << r.name;
        }
        if (!r.dual_iso) continue;
        // Rows 2 and 3 of every four are the bright ones.
        double group[4] = {};
        // i / frame_width is the row of a sample, and its remainder by 4 picks the group. The
        // black level is subtracted first, so the sums compare light and not the offset. Row 2 is
        // set against row 0 and row 3 against row 1 because rows two apart hold the same Bayer
        // colours.
        for (size_t i = 0; i < last.size(); i++)
            group[(i / h.rawi.frame_width) % 4] += double(last[i]) - h.rawi.black_level;
        EXPECT_GT(group[2], 2 * group[0]) << r.name;
        EXPECT_GT(group[3], 2 * group[1]) << r.name;
    }
}

}  // namespace
