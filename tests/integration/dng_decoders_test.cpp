// Frames read by raw decoders straight from the mount: each decoder opens
// the DNG through the kernel, reads it in its own pieces, and must find the
// camera, the levels and the raw values the recording stores.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/mount_fixture.h"
#include "support/raw_decoder_tools.h"

namespace {

// The name serves as the recording's file name, the trace label and the name of the link made for
// LibRaw, so it has to be unique.
struct mount_case {
    const char* name;
    int bits;
    uint16_t coding;
    uint16_t width, height;
};

// The odd sizes cover rows that do not end on round boundaries: 67 samples of 12 bits take 804
// bits, or 100.5 bytes.
const mount_case cases[] = {
    {"packed14", 14, 0, 96, 48},
    {"packed12odd", 12, 0, 67, 37},
    {"lzma14", 14, KRX_CODING_LZMA, 80, 40},
    {"ljpeg14", 14, KRX_CODING_LJPEG, 96, 48},
    {"ljpeg14odd", 14, KRX_CODING_LJPEG, 63, 31},
};

class dng_decoders_mount : public mount_test {
protected:
    void SetUp() override {
        mount_test::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // before anything is written or mounted.
        if (IsSkipped()) return;
        std::string missing = missing_decoder_tool();
        if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
        for (const mount_case& c : cases) {
            krx_recording_plan s;
            s.path = std::string(c.name) + ".KRX";
            s.bits_per_pixel = c.bits;
            s.video_coding = c.coding;
            s.width = c.width;
            s.height = c.height;
            s.white_level = (1 << c.bits) - 1;
            s.frame_count = 4;
            ASSERT_TRUE(fs.write_recording(s));
            // Pushed in the order of cases, so plans[k] belongs to cases[k] in the test.
            plans.push_back(s);
        }
        ASSERT_TRUE(fs.mount());
    }

    // The mounted frame file of frame `n` of the case's recording.
    std::string frame_file(const mount_case& c, uint32_t n) {
        std::optional<std::vector<std::string>> names = fs.list(std::string(c.name) + ".KRX");
        if (!names) return "";
        std::vector<std::string> frames;
        for (const std::string& name : *names)
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dng") == 0) frames.push_back(name);
        // Frame numbers in the names are zero-padded, so text order is frame order and index n is
        // frame n. A failed listing or an n past the end gives an empty name.
        std::sort(frames.begin(), frames.end());
        if (n >= frames.size()) return "";
        return fs.mnt(std::string(c.name) + ".KRX/" + frames[n]);
    }

    std::vector<krx_recording_plan> plans;
};

TEST_F(dng_decoders_mount, decoders_read_frames_from_the_mount) {
    for (size_t k = 0; k < std::size(cases); k++) {
        const mount_case& c = cases[k];
        SCOPED_TRACE(c.name);
        std::string file = frame_file(c, 2);
        ASSERT_FALSE(file.empty());
        std::vector<uint16_t> samples = frame_samples(plans[k], 2);

        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // Whatever the recording's packing, the DNG stores two bytes a sample: packed14 gives
        // 65536 + 96 * 48 * 2 = 74752 bytes.
        EXPECT_EQ(uint64_t(st.st_size), 65536 + uint64_t(c.width) * c.height * 2);

        int status = 0;
        std::string info = run_tool("dcraw -i -v '" + file + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_TRUE(contains(info, "Camera: Canon EOS 5D Mark III")) << info;
        EXPECT_TRUE(contains(info, "Filter pattern: RG/GB")) << info;

        int w = 0, h = 0;
        // -D gives the raw values unscaled, -4 keeps them at 16 bits, and -j and -t 0 prevent
        // stretching and rotation, so the output can be compared with the recording sample by
        // sample.
        std::vector<uint16_t> raw = read_pgm16(run_tool("dcraw -D -4 -j -t 0 -c '" + file + "'"), &w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // Comparing inside EXPECT_TRUE keeps a failure from printing the sample lists.
        EXPECT_TRUE(raw == samples) << "dcraw's raw values differ from the recording's samples";

        info = run_tool("raw-identify -v '" + file + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_TRUE(contains(info, "black: 2048")) << info;
        // The same mosaic as RG/GB above, in LibRaw's spelling.
        EXPECT_TRUE(contains(info, "Filter pattern: RGGB")) << info;

        // unprocessed_raw writes beside its input: give it a link outside the mount.
        std::string link = fs.root() + "/" + c.name + ".dng";
        ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
        run_tool("unprocessed_raw -q '" + link + "' 2>&1", &status);
        EXPECT_EQ(status, 0);
        raw = read_pgm16(read_whole_file(link + ".pgm"), &w, &h);
        EXPECT_TRUE(raw == samples) << "LibRaw's raw values differ from the recording's samples";

        std::string out = run_tool("exiftool -validate -warning -a '" + file + "' 2>&1");
        // exiftool pads its tag names, so the spaces are part of the text searched for.
        EXPECT_TRUE(contains(out, "Validate                        : OK")) << out;
        EXPECT_FALSE(contains(out, "Warning")) << out;
    }
}

}  // namespace
