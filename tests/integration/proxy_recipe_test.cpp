// The proxy recipe the README gives (scripts/proxy.sh), run on a mounted
// chart: ffmpeg alone develops the frames green; with the white balance the
// DNG declares applied the grey steps come out grey, and the sound is muxed in.
#include <string>

#include "integration/decoded_image.h"
#include "krx_writer/scene_capture.h"
#include "support/mount_fixture.h"

namespace {

constexpr uint16_t W = 640, H = 360;

class proxy_recipe : public mount_test {
protected:
    void SetUp() override {
        mount_test::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"ffmpeg", "ffprobe", "exiftool"})
            if (!tool_available(tool)) GTEST_SKIP() << tool << " is not installed";
        krx_recording_plan p;
        p.path = "chart.KRX";
        p.width = W;
        p.height = H;
        p.frame_count = 3;
        p.audio = true;
        p.pixels = scene_content(p, scene_chart(), scene_capture());
        ASSERT_TRUE(fs.write_recording(p));
        ASSERT_TRUE(fs.mount());
    }
    // The first frame of a movie or a DNG as ffmpeg decodes it, 16-bit RGB.
    rgb_image first_frame(const std::string& input) {
        return read_ppm16(run_tool("ffmpeg -v error -i '" + input +
                                   "' -frames:v 1 -pix_fmt rgb48be -f image2pipe -c:v ppm - 2>/dev/null"));
    }
};

TEST_F(proxy_recipe, grey_steps_come_out_grey_with_the_sound) {
    const std::vector<chart_patch> patches = chart_patches(scene_chart(), W, H);
    const char* const steps[] = {"grey+7", "grey+9", "neutral", "ground"};

    rgb_image plain = first_frame(fs.mnt("chart.KRX/chart_000000.dng"));
    ASSERT_EQ(plain.width, W);
    rgb_mean m = patch_mean(plain, *find_patch(patches, "grey+9"));
    EXPECT_GT(m.g, 1.3 * m.r) << "ffmpeg alone no longer develops DNG frames green";

    for (const char* codec : {"h264", "prores"}) {
        SCOPED_TRACE(codec);
        const std::string movie = fs.root() + "/proxy_" + codec + (codec[0] == 'h' ? ".mp4" : ".mov");
        run_tool(std::string(KRXFS_SOURCE_DIR) + "/scripts/proxy.sh '" + fs.mnt("chart.KRX") + "' '" + movie +
                 "' " + codec + " 2>&1");
        const std::string streams =
            run_tool("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + movie + "'");
        EXPECT_EQ(streams, "video\naudio\n");
        rgb_image proxy = first_frame(movie);
        ASSERT_EQ(proxy.width, W);
        for (const char* step : steps) {
            rgb_mean g = patch_mean(proxy, *find_patch(patches, step), 4);
            ASSERT_GT(g.g, 4000) << step;
            EXPECT_NEAR(g.r / g.g, 1, 0.04) << step;
            EXPECT_NEAR(g.b / g.g, 1, 0.04) << step;
        }
    }
}

}  // namespace
