// process_frame and render_preview on recordings written by the recording
// writer: the file is the header part followed by the extracted samples,
// the settings steps run in their order, and failures leave no parts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "container/frame_headers.h"
#include "corrections/vertical_stripes.h"
#include "products/preview_gif.h"
#include "render/dng_writer.h"
#include "render/render_fixture.h"
#include "render/tiff_reader.h"

namespace {

class FramePipeline : public render_fixture {};

TEST_F(FramePipeline, AllCorrectionsOffGivesHeaderAndRawSamples) {
    struct {
        const char* name;
        int bits;
        uint16_t coding;
        uint16_t width, height;
    } cases[] = {
        {"packed14", 14, 0, 64, 32},     {"packed10", 10, 0, 64, 32},      {"packed12", 12, 0, 66, 30},
        {"packed16", 16, 0, 64, 32},     {"oddsize", 14, 0, 63, 31},       {"lzma", 14, KRX_CODING_LZMA, 64, 32},
        {"lzmaodd", 12, KRX_CODING_LZMA, 61, 33}, {"ljpeg", 14, KRX_CODING_LJPEG, 64, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        krx_recording_plan s = plan(c.name);
        s.bits_per_pixel = c.bits;
        s.video_coding = c.coding;
        s.width = c.width;
        s.height = c.height;
        s.white_level = (1 << c.bits) - 1;
        s.black_level = c.bits == 10 ? 128 : 2048;
        s.frame_count = 4;
        std::string error;
        ASSERT_TRUE(write_recording(s, &error)) << error;

        std::unique_ptr<image_buffer> b = render(frame_path(c.name, 2));
        ASSERT_TRUE(b->header);
        ASSERT_TRUE(b->data);
        EXPECT_EQ(b->header_size, 65536u);
        EXPECT_EQ(b->data_size, uint32_t(c.width) * c.height * 2);
        EXPECT_EQ(samples_of(*b), frame_samples(s, 2));

        frame_headers h;
        ASSERT_TRUE(krx_get_frame_headers(s.path, 2, &h));
        std::vector<uint8_t> expected(65536);
        build_dng_header(h, expected.data(), expected.size(), "/" + std::string(c.name) + ".KRX", 0);
        EXPECT_EQ(memcmp(b->header.get(), expected.data(), 65536), 0);
    }
}

TEST_F(FramePipeline, SettingsReachTheHeader) {
    krx_recording_plan s = plan("clip07");
    ASSERT_TRUE(write_recording(s));
    store_setting("fps", 23.976);
    store_setting("deflicker", 3000);
    std::unique_ptr<image_buffer> b = render(frame_path("clip07", 1));
    ASSERT_TRUE(b->header);

    tiff_read_ifd ifd0;
    std::string error;
    ASSERT_TRUE(read_tiff_ifd(b->header.get(), b->header_size, 8, &ifd0, &error)) << error;
    EXPECT_EQ(tiff_values(*ifd0.find(51044)), (std::vector<uint32_t>{24000, 1001}));  // the NTSC rate typed
    EXPECT_EQ(tiff_text(*ifd0.find(51081)), "/clip07.KRX");

    frame_headers h;
    ASSERT_TRUE(krx_get_frame_headers(s.path, 1, &h));
    std::vector<uint16_t> samples = frame_samples(s, 1);
    deflicker_exposure(h, 3000, samples.data(), samples.size() * 2);
    EXPECT_EQ(tiff_signed_values(*ifd0.find(50730)),
              (std::vector<int32_t>{h.rawi.baseline_ev_num, h.rawi.baseline_ev_den}));
    // Deflicker changes the header only, never the samples.
    EXPECT_EQ(samples_of(*b), samples);
}

TEST_F(FramePipeline, DualIsoSettingsAndChromaSmoothing) {
    krx_recording_plan s = plan("clip");
    ASSERT_TRUE(write_recording(s));
    std::vector<uint16_t> plain = samples_of(*render(frame_path("clip", 0)));

    // Any dual-ISO code other than 1 and 2 behaves like 0.
    krxfs_config.dual_iso = 3;  // the option parse and the panel refuse it
    EXPECT_EQ(samples_of(*render(frame_path("clip", 0))), plain);

    store_setting("dual_iso", 0);
    store_setting("chroma_smooth", 2);
    std::vector<uint16_t> smoothed = samples_of(*render(frame_path("clip", 0)));
    EXPECT_NE(smoothed, plain);

    // An ordinary frame that the reconstruction leaves alone is smoothed as
    // without dual ISO (a reconstructed one is smoothed inside the merge).
    store_setting("dual_iso", 2);
    store_setting("chroma_smooth", 0);
    std::vector<uint16_t> reconstructed = samples_of(*render(frame_path("clip", 0)));
    store_setting("chroma_smooth", 2);
    std::vector<uint16_t> reconstructed_smooth = samples_of(*render(frame_path("clip", 0)));
    ASSERT_EQ(reconstructed, plain) << "an ordinary frame";
    EXPECT_EQ(reconstructed_smooth, smoothed);
}

TEST_F(FramePipeline, NothingIsFilledWhenTheFrameCannotBeRead) {
    krx_recording_plan s = plan("clip");
    s.frame_count = 3;
    ASSERT_TRUE(write_recording(s));
    const std::string cases[] = {
        frame_path("clip", 3),             // one past the last frame
        "/clip.KRX/clip_000001.wav",       // not a frame file
        frame_path("missing", 0),          // no such recording
        "/clip_000001.dng",                // not inside a recording
    };
    for (const std::string& path : cases) {
        std::unique_ptr<image_buffer> b = render(path);
        EXPECT_FALSE(b->header) << path;
        EXPECT_FALSE(b->data) << path;
        EXPECT_EQ(b->header_size, 0u) << path;
        EXPECT_EQ(b->data_size, 0u) << path;
    }
}

// A frame cut off by the end of the file is refused before its parts are
// allocated, also when data parts of other frames wait to be reused.
TEST_F(FramePipeline, FrameCutOffByTheEndOfTheFileGetsNoParts) {
    krx_recording_plan bright = plan("bright");
    bright.width = 1024;  // parts of 1 MiB and more are reused
    bright.height = 512;
    bright.frame_count = 6;
    ASSERT_TRUE(write_recording(bright));
    krx_recording_plan cut = plan("cut");
    cut.width = bright.width;
    cut.height = bright.height;
    cut.frame_count = 2;
    ASSERT_TRUE(write_recording(cut));
    struct stat st;
    ASSERT_EQ(0, stat(cut.path.c_str(), &st));
    ASSERT_EQ(0, truncate(cut.path.c_str(), st.st_size - 100));  // the last payload runs past the end

    for (uint32_t f = 0; f < bright.frame_count; f++) {
        image_buffer_ptr b = get_image_buffer(frame_path("bright", f), process_frame);
        ASSERT_TRUE(b && b->data);
        release_image_buffer_path(frame_path("bright", f));
    }
    testing::internal::CaptureStderr();
    image_buffer_ptr broken = get_image_buffer(frame_path("cut", 1), process_frame);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("runs past the end of the file"), std::string::npos) << err;
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->data);
    EXPECT_FALSE(broken->header);
}

TEST_F(FramePipeline, ThroughTheCacheOnceUntilASettingChanges) {
    krx_recording_plan s = plan("clip");
    ASSERT_TRUE(write_recording(s));
    image_buffer_ptr first = get_image_buffer(frame_path("clip", 5), process_frame);
    ASSERT_TRUE(first && first->data);
    EXPECT_EQ(get_image_buffer(frame_path("clip", 5), process_frame), first);
    std::vector<uint16_t> before = samples_of(*first);
    store_setting("chroma_smooth", 2);
    image_buffer_ptr again = get_image_buffer(frame_path("clip", 5), process_frame);
    ASSERT_TRUE(again && again->data);
    EXPECT_NE(again.get(), first.get()) << "rendered anew with the new settings";
    EXPECT_NE(samples_of(*again), before);
    EXPECT_EQ(samples_of(*first), before) << "a holder keeps its record";
    EXPECT_EQ(get_image_buffer(frame_path("clip", 5), process_frame), again);
}

TEST_F(FramePipeline, PreviewFillsTheBoundAndNoHeader) {
    krx_recording_plan s = plan("clip");
    s.width = 128;
    s.height = 64;
    ASSERT_TRUE(write_recording(s));
    std::unique_ptr<image_buffer> b(new image_buffer);
    b->path = "/clip.KRX/clip_PREVIEW.gif";
    EXPECT_TRUE(render_preview(*b));
    EXPECT_FALSE(b->header);
    EXPECT_EQ(b->header_size, 0u);
    ASSERT_TRUE(b->data);
    EXPECT_EQ(b->data_size, preview_size_bound(128, 64));
    EXPECT_EQ(memcmp(b->data.get(), "GIF8", 4), 0);

    std::unique_ptr<image_buffer> none(new image_buffer);
    none->path = "/missing.KRX/missing_PREVIEW.gif";
    EXPECT_FALSE(render_preview(*none));
    EXPECT_FALSE(none->data);
    none->path = "/clip.KRX/clip_000000.dng";
    EXPECT_FALSE(render_preview(*none));
    EXPECT_FALSE(none->data);
}

TEST_F(FramePipeline, FirstFrameRenderedWithStripesFixesTheGains) {
    krx_recording_plan s = plan("striped");
    s.width = 128;
    s.height = 64;
    s.frame_count = 3;
    // Rows of one level each; frame 2 has a brighter column phase 3, frame 0
    // has no stripes at all.
    s.pixels = [](uint32_t frame, uint32_t x, uint32_t y) -> uint16_t {
        double v = 3000 + (y * 13) % 400;
        if (frame == 2 && x % 8 == 3) v *= 1.1;
        return static_cast<uint16_t>(2048 + v);
    };
    ASSERT_TRUE(write_recording(s));
    std::vector<uint16_t> raw0 = frame_samples(s, 0);
    store_setting("stripes", 1);

    // The gains live in the recording's handle: a new handle estimates anew.
    release_recordings();
    render(frame_path("striped", 2));
    std::vector<uint16_t> after_striped = samples_of(*render(frame_path("striped", 0)));

    release_recordings();
    std::vector<uint16_t> first = samples_of(*render(frame_path("striped", 0)));
    render(frame_path("striped", 2));
    std::vector<uint16_t> again = samples_of(*render(frame_path("striped", 0)));
    release_recordings();

    EXPECT_NE(after_striped, raw0) << "gains from frame 2 must correct frame 0";
    EXPECT_EQ(first, raw0) << "frame 0 without stripes gives neutral gains";
    EXPECT_EQ(again, first) << "a later striped frame must not re-estimate";
}

}  // namespace
