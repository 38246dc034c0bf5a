// Rendered frames opened by real raw decoders: camera, size, levels and CFA
// pattern as the decoders see them, and the raw values they extract equal
// to the samples the recording stores, for every payload coding.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render/render_fixture.h"
#include "support/raw_decoder_tools.h"

namespace {

// One row describes one recording. The name becomes both the recording's name and the stem of the
// .dng file, so two rows must not share one.
struct decoder_case {
    const char* name;
    int bits;
    uint16_t coding;
    uint16_t width, height;
    int black, white;
};

// The odd sizes make rows end inside a byte: 67 samples of 14 bits are 938 bits, which is 117
// bytes and 2 bits. A decoder that assumes even dimensions or whole bytes per row would then
// extract different values.
const decoder_case cases[] = {
    {"packed10", 10, 0, 64, 32, 128, 1000},
    {"packed12", 12, 0, 64, 32, 512, 4000},
    {"packed14", 14, 0, 96, 48, 2048, 15000},
    {"packed16", 16, 0, 64, 32, 2048, 60000},
    {"oddsize", 14, 0, 67, 37, 2048, 15000},
    {"lzma14", 14, KRX_CODING_LZMA, 80, 40, 2048, 15000},
    {"lzmaodd", 12, KRX_CODING_LZMA, 45, 29, 256, 4095},
    {"ljpeg14", 14, KRX_CODING_LJPEG, 96, 48, 2048, 15000},
    {"ljpeg12", 12, KRX_CODING_LJPEG, 64, 34, 512, 4000},
    {"full1080", 14, 0, 1920, 1080, 2048, 15000},
};

// The PGM a decoder extracted has the case's size and exactly the samples
// the recording stores.
void expect_extracted(const std::string& pgm, const decoder_case& c, const std::vector<uint16_t>& samples,
                      const char* decoder) {
    int w = 0, h = 0;
    std::vector<uint16_t> raw = read_pgm16(pgm, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    // Compared as a bool so that a failure names the decoder instead of printing the two vectors.
    EXPECT_TRUE(raw == samples) << decoder << "'s raw values differ from the recording's samples";
}

class DngDecoders : public render_fixture {
protected:
    // The fixture is prepared first. A skip raised in SetUp keeps the test body from running, so a
    // machine without the decoders reports a skip and not a failure.
    void SetUp() override {
        render_fixture::SetUp();
        std::string missing = missing_decoder_tool();
        if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
    }

    // Writes the recording of the case, renders frame 3 into a .dng file.
    std::string render_case(const decoder_case& c, std::vector<uint16_t>* samples) {
        krx_recording_plan s = plan(c.name);
        s.bits_per_pixel = c.bits;
        s.video_coding = c.coding;
        s.width = c.width;
        s.height = c.height;
        s.black_level = c.black;
        s.white_level = c.white;
        s.frame_count = 5;
        std::string error;
        // This method returns a string, and the ASSERT macros only work in functions returning
        // void. Failures are therefore recorded by hand, and the empty path tells the caller to
        // stop.
        if (!write_recording(s, &error)) {
            ADD_FAILURE() << error;
            return "";
        }
        *samples = frame_samples(s, 3);
        // Must ask for the same frame index as frame_samples above, or the decoders would be
        // compared with another frame's samples.
        std::unique_ptr<image_buffer> b = render(frame_path(c.name, 3));
        if (!b->header || !b->data) {
            ADD_FAILURE() << "frame not rendered";
            return "";
        }
        return write_file(*b, std::string(c.name) + "_000003.dng");
    }

    // Renders every case and hands the .dng file to `check`.
    template <typename Check>
    void for_each_rendered_case(Check check) {
        for (const decoder_case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<uint16_t> samples;
            std::string file = render_case(c, &samples);
            // A failed ASSERT leaves this helper, so the first case that cannot be rendered also
            // ends the cases after it.
            ASSERT_FALSE(file.empty());
            check(c, file, samples);
        }
    }
};

TEST_F(DngDecoders, DcrawIdentifiesAndExtractsTheRawValues) {
    for_each_rendered_case([&](const decoder_case& c, const std::string& file, const std::vector<uint16_t>& samples) {
        int status = 0;
        std::string info = run_tool("dcraw -i -v '" + file + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_TRUE(contains(info, "Camera: Canon EOS 5D Mark III")) << info;
        EXPECT_TRUE(contains(info, "DNG Version: 1.4.0.0")) << info;
        EXPECT_TRUE(contains(info, "Filter pattern: RG/GB")) << info;
        char size_line[64];
        // The width is padded to six places to match dcraw's column: 64 x 32 is searched as "Full
        // size:", five spaces, then "64 x 32".
        snprintf(size_line, sizeof size_line, "Full size: %6d x %d", c.width, c.height);
        EXPECT_TRUE(contains(info, size_line)) << info;

        // The order of the redirections matters: stderr is first sent to the pipe, then stdout is
        // dropped. The other way round both would be discarded, and the level message with them.
        std::string levels = run_tool("dcraw -v -c '" + file + "' 2>&1 >/dev/null");
        EXPECT_TRUE(contains(levels, "darkness " + std::to_string(c.black) + ", saturation " + std::to_string(c.white)))
            << levels;

        // These options ask for the unscaled sensor values as 16-bit linear samples, without
        // stretching or rotation, so they can be compared one for one with the stored samples.
        expect_extracted(run_tool("dcraw -D -4 -j -t 0 -c '" + file + "'"), c, samples, "dcraw");
    });
}

TEST_F(DngDecoders, LibRawToolsSeeTheSameFrame) {
    for_each_rendered_case([&](const decoder_case& c, const std::string& file, const std::vector<uint16_t>& samples) {
        int status = 0;
        std::string info = run_tool("raw-identify -v '" + file + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_TRUE(contains(info, "Camera: Canon EOS 5D Mark III")) << info;
        EXPECT_TRUE(contains(info, "Filter pattern: RGGB")) << info;
        EXPECT_TRUE(contains(info, "black: " + std::to_string(c.black))) << info;
        EXPECT_TRUE(contains(info, "Image size:  ")) << info;

        // The tool leaves its result beside the input as the file name plus ".pgm", so the exit
        // status is checked before that file is read.
        run_tool("cd '" + dir() + "' && unprocessed_raw -q '" + file + "' 2>&1", &status);
        EXPECT_EQ(status, 0);
        expect_extracted(read_whole_file(file + ".pgm"), c, samples, "LibRaw");
    });
}

TEST_F(DngDecoders, ExiftoolValidatesWithoutWarnings) {
    for_each_rendered_case([&](const decoder_case& c, const std::string& file, const std::vector<uint16_t>&) {
        std::string out = run_tool("exiftool -validate -warning -a '" + file + "' 2>&1");
        EXPECT_TRUE(contains(out, "Validate                        : OK")) << out;
        EXPECT_FALSE(contains(out, "Warning")) << out;
        EXPECT_FALSE(contains(out, "Error")) << out;

        // Three -s options print bare values, one per line in the order requested, so the expected
        // text below must list them in the same order.
        std::string tags = run_tool("exiftool -s -s -s -Model -ImageWidth -ImageHeight -BlackLevel -WhiteLevel "
                               "-CFAPattern -DNGVersion '" + file + "' 2>&1");
        std::string expected = "Canon EOS 5D Mark III\n" + std::to_string(c.width) + "\n" +
                               std::to_string(c.height) + "\n" + std::to_string(c.black) + "\n" +
                               std::to_string(c.white) + "\n[Red,Green][Green,Blue]\n1.4.0.0\n";
        EXPECT_EQ(tags, expected);
    });
}

}  // namespace
