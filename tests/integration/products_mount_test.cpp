// The generated side files through the kernel: the WAV, the preview
// animation and the debug log as users' tools meet them in a mount.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "products/audio_wav.h"
#include "products/preview_gif.h"
#include "support/tool_runner.h"
#include "products/wav_header.h"
#include "support/mount_fixture.h"

namespace {

// Byte offset in the WAV where the first test looks for the characters JPCAN. It is a spot check
// that does not rest on build_wav_header, which also makes the bytes the whole file is compared
// with.
constexpr size_t SOURCE_ID_AT = 308;

// At 25 frames a second the frame count sets the length of the sound: 75 frames make 3 seconds.
// The tests change single fields of the returned plan before they write the recording.
krx_recording_plan audio_clip(uint32_t frames) {
    krx_recording_plan plan;
    plan.path = "clip.KRX";
    plan.frame_count = frames;
    plan.width = 64;
    plan.height = 32;
    plan.audio = true;
    plan.fps_numerator = 25;
    plan.fps_denominator = 1;
    return plan;
}

// A failed stat gives -1, so a missing file cannot pass for an empty one; the debug log test,
// which expects 0, depends on that.
off_t size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// What the file must hold: the header, the recorded audio, silence.
std::string expected_wav(const krx_recording_plan& plan, const std::string& recording) {
    // The size comes from the product code itself, so the caller also checks it against a total
    // worked out by hand.
    uint32_t size = wav_file_size_uncached(recording);
    std::string out(size, '\0');
    wav_header_records r{};
    // This check has to come before the copy below: with size under WAV_HEADER_SIZE the
    // subtraction there would wrap round to a huge count. The empty string returned on failure
    // then fails the caller's size assertion.
    if (size < WAV_HEADER_SIZE || !wav_read_headers(recording, &r.krxi, &r.wavi, &r.rtci, &r.idnt)) return "";
    build_wav_header(r, size, reinterpret_cast<uint8_t*>(&out[0]));
    std::vector<uint8_t> audio = audio_bytes(plan);
    // The shorter length wins. Audio longer than the file is cut at its end, and where audio is
    // shorter the zeros that out was filled with remain as the silence.
    std::copy_n(audio.begin(), std::min(audio.size(), size_t(size) - WAV_HEADER_SIZE), out.begin() + WAV_HEADER_SIZE);
    return out;
}

TEST_F(mount_test, wav_reads_as_header_audio_and_silence) {
    krx_recording_plan plan = audio_clip(75);
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    auto names = fs.list("clip.KRX");
    ASSERT_TRUE(names);
    EXPECT_NE(names->end(), std::find(names->begin(), names->end(), "clip.wav"));

    const std::string wav_path = fs.mnt("clip.KRX/clip.wav");
    const std::string want = expected_wav(plan, fs.src("clip.KRX"));
    // 75 frames at 25 a second are 3 seconds, and 48000 samples of 2 channels at 2 bytes take
    // 192000 bytes a second, so the file has 1690 + 576000 = 577690 bytes.
    ASSERT_EQ(1690u + 3 * 192000, want.size());
    EXPECT_EQ(off_t(want.size()), size_of(wav_path));
    auto whole = fs.read_file("clip.KRX/clip.wav");
    ASSERT_TRUE(whole);
    EXPECT_EQ(0, std::memcmp(whole->data() + SOURCE_ID_AT, "JPCAN", 5));
    EXPECT_TRUE(*whole == want);

    // random ranges, straddling the header and the end
    int fd = open(wav_path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The fixed seed gives the same ranges on every run, so a failure can be repeated.
    std::mt19937 gen(11);
    for (int i = 0; i < 100; i++) {
        // The first range starts ten bytes before the sound does at 1690, so the join of header
        // and audio is crossed whenever count is above 10, whatever the generator gives for the
        // other offsets.
        off_t offset = i == 0 ? 1680 : off_t(gen() % (want.size() + 100));
        size_t count = 1 + gen() % 300000;
        // The filler is not zero, so bytes that pread left untouched cannot pass for silence.
        std::string got(count, '\xEE');
        ssize_t n = pread(fd, &got[0], count, offset);
        // A range that crosses the end is cut to what is left: offset 577600 with a count of 1000
        // must give 90 bytes. The comparison with the file size comes first because the
        // subtraction is unsigned.
        size_t expect_n = offset < off_t(want.size()) ? std::min(count, want.size() - size_t(offset)) : 0;
        ASSERT_EQ(ssize_t(expect_n), n) << offset << "+" << count;
        EXPECT_TRUE(got.compare(0, expect_n, want, size_t(offset), expect_n) == 0) << offset << "+" << count;
    }
    close(fd);

    // The outside tools are a second opinion on the header. Where they are not installed the test
    // still passes on the byte comparisons above.
    if (tool_available("soxi")) {
        EXPECT_EQ("2\n", run_tool("soxi -c '" + wav_path + "'"));
        EXPECT_EQ("48000\n", run_tool("soxi -r '" + wav_path + "'"));
        EXPECT_EQ("3.000000\n", run_tool("soxi -D '" + wav_path + "'"));
    }
    if (tool_available("ffprobe")) {
        std::string out = run_tool("ffprobe -v error -show_entries stream=channels,sample_rate,duration "
                                   "-of default=noprint_wrappers=1 '" + wav_path + "'");
        EXPECT_NE(std::string::npos, out.find("duration=3.000000")) << out;
    }
}

TEST_F(mount_test, recording_without_audio_lists_no_wav) {
    krx_recording_plan plan = audio_clip(4);
    plan.audio = false;
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    auto names = fs.list("clip.KRX");
    ASSERT_TRUE(names);
    EXPECT_EQ(names->end(), std::find(names->begin(), names->end(), "clip.wav"));
    // The other two side files must still be there, which shows that the WAV alone is left out and
    // the listing is not simply empty.
    EXPECT_NE(names->end(), std::find(names->begin(), names->end(), "_PREVIEW.gif"));
    EXPECT_NE(names->end(), std::find(names->begin(), names->end(), "clip.log"));
}

TEST_F(mount_test, preview_opens_in_decoders_with_its_announced_size) {
    krx_recording_plan plan = audio_clip(13);
    plan.width = 160;
    plan.height = 90;
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    const std::string gif_path = fs.mnt("clip.KRX/_PREVIEW.gif");
    // The bound is worked out from the width and height alone, so a size can be announced without
    // rendering the animation. The file must then be exactly that long, which is why
    // build_preview_gif is expected to return the bound itself.
    const uint32_t bound = preview_size_bound(160, 90);
    EXPECT_EQ(off_t(bound), size_of(gif_path));
    auto bytes = fs.read_file("clip.KRX/_PREVIEW.gif");
    ASSERT_TRUE(bytes);
    std::string want(bound, '\0');
    ASSERT_EQ(bound, build_preview_gif(fs.src("clip.KRX"), reinterpret_cast<uint8_t*>(&want[0]), bound));
    EXPECT_TRUE(*bytes == want);

    if (tool_available("gifsicle")) {
        std::string info = run_tool("gifsicle --info '" + gif_path + "' 2>&1");
        // The 13 recorded frames are reduced to 10 images, and 160x90 to a quarter each way,
        // rounded down: 40x22.
        EXPECT_NE(std::string::npos, info.find("10 images")) << info;
        EXPECT_NE(std::string::npos, info.find("logical screen 40x22")) << info;
        EXPECT_NE(std::string::npos, info.find("loop forever")) << info;
    }
    int status = 0;
    std::string pil = run_tool("/usr/bin/python3 -c \"import sys; from PIL import Image, ImageSequence; "
                               "im = Image.open(sys.argv[1]); "
                               "print(sum(1 for _ in ImageSequence.Iterator(im)), im.size, im.info.get('duration'))\" '" +
                                   gif_path + "' 2>&1",
                               &status);
    // Pillow gives durations in milliseconds, so 500 is half a second. As stderr is merged into
    // the output, a Python error shows up in this comparison.
    EXPECT_EQ("10 (40, 22) 500\n", pil);
}

TEST_F(mount_test, debug_log_is_empty_without_debg_blocks) {
    krx_recording_plan plan = audio_clip(2);
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    EXPECT_EQ(0, size_of(fs.mnt("clip.KRX/clip.log")));
    // An optional holding an empty string is not the same as an empty optional: the log has to be
    // readable, with nothing in it.
    EXPECT_EQ(std::optional<std::string>(""), fs.read_file("clip.KRX/clip.log"));
}

TEST_F(mount_test, debug_log_concatenates_the_blocks) {
    krx_recording_plan plan = audio_clip(3);
    // The second block has no newline at its end, so "abc" and "de\n" must join into one line. A
    // separator put between blocks would change both the text and its size of 24 bytes.
    plan.debug_texts = {"recording started\n", "abc", "de\n"};
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    const std::string text = "recording started\nabcde\n";
    EXPECT_EQ(off_t(text.size()), size_of(fs.mnt("clip.KRX/clip.log")));
    EXPECT_EQ(std::optional<std::string>(text), fs.read_file("clip.KRX/clip.log"));
}

}  // namespace
