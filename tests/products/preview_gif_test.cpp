// The preview animation: byte layout, size bound, grey curve, frame choice
// and what two independent decoders make of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "container/frame_headers.h"
#include "container/frame_index.h"
#include "krx_writer/krx_writer.h"
#include "products/gif_encoder.h"
#include "products/preview_gif.h"
#include "products/handmade_recording.h"
#include "support/tool_runner.h"

namespace {

// GIF stores its 16-bit fields low byte first, so the bytes E0 01 read as 480.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A preview assembled from the encoder alone: ten frames whose pixels are
// code (frame + x + y) % 127.
std::vector<uint8_t> ten_frame_gif(uint16_t w4, uint16_t h4) {
    // preview_size_bound takes the full recording size and quarters it, hence the multiplication
    // by four.
    std::vector<uint8_t> out(preview_size_bound(w4 * 4u, h4 * 4u));
    size_t pos = gif_write_header(out.data(), w4, h4);
    std::vector<uint8_t> codes(size_t(w4) * h4);
    for (int f = 0; f < 10; f++) {
        for (uint32_t y = 0; y < h4; y++)
            for (uint32_t x = 0; x < w4; x++) codes[y * w4 + x] = uint8_t((f + x + y) % 127);
        pos += gif_write_frame(out.data() + pos, w4, h4, codes.data());
    }
    out[pos++] = GIF_TRAILER;
    // The bound can exceed what was written: 31x4 gives 124 pixels a frame and leaves 20 bytes
    // over, which are cut off here.
    out.resize(pos);
    return out;
}

// Walks the frame records of a preview and returns the pixel codes of each
// frame, checking the sub-block structure on the way.
std::vector<std::vector<uint8_t>> parse_frames(const std::vector<uint8_t>& gif, uint16_t w4, uint16_t h4) {
    std::vector<std::vector<uint8_t>> frames;
    size_t pos = GIF_HEADER_SIZE;
    const uint32_t pixels = uint32_t(w4) * h4;
    while (pos < gif.size() && gif[pos] == 0x21) {
        // The graphic control extension, with the delay as 0x0032 = 50 hundredths of a second.
        EXPECT_EQ(0, std::memcmp(&gif[pos], "\x21\xF9\x04\x00\x32\x00\x00\x00", 8));
        pos += 8;
        EXPECT_EQ(0x2C, gif[pos]);
        EXPECT_EQ(w4, le16(&gif[pos + 5]));
        EXPECT_EQ(h4, le16(&gif[pos + 7]));
        pos += 10;
        // A minimum code size of 7 puts the clear code at 128, the end code at 129 and makes codes
        // start 8 bits wide. The parser can therefore treat each byte as one code, as long as the
        // table is cleared before the width would grow to 9 bits.
        EXPECT_EQ(7, gif[pos++]);
        std::vector<uint8_t> codes;
        for (;;) {
            uint8_t len = gif[pos++];
            if (len == 0) break;
            // After a clear, 125 pixels add 124 table entries, 130 to 253, which stays below the
            // 256 where codes would widen.
            EXPECT_EQ(128, gif[pos]) << "every sub-block restarts the code table";
            const uint8_t* data = &gif[pos + 1];
            size_t count = len - 1;
            // len includes the clear code, so count is pixels plus, in the last sub-block, the end
            // code. With 125 pixels the first sub-block has count 125 and passes whole; the second
            // has len 2 and count 1, which exceeds the total, so its only byte must be 129 and no
            // pixel is added. With 124 pixels the end code fits into the first sub-block.
            if (codes.size() + count > pixels) {  // last sub-block ends with the end code
                EXPECT_EQ(129, data[count - 1]);
                count--;
            }
            codes.insert(codes.end(), data, data + count);
            pos += len;
        }
        EXPECT_EQ(pixels, codes.size());
        frames.push_back(codes);
    }
    EXPECT_EQ(GIF_TRAILER, gif[pos]);
    return frames;
}

TEST(PreviewSize, BoundMatchesTheFileLength) {
    struct Case {
        const char* name;
        uint32_t width, height;
        uint32_t bound;
        // Nonzero where pixels + 1 is a multiple of 125. For 124 pixels the bound allows for a
        // second sub-block, but clear code, pixels and end code fill one exactly; that is 2 bytes
        // a frame, 20 over ten frames.
        uint32_t slack;  // bound minus a complete ten-frame file
    };
    const Case cases[] = {
        {"full HD", 1920, 1080, 1317367, 0},
        {"pixel count 125 (n = 126)", 500, 4, 1917, 0},
        {"n a multiple of 125", 496, 4, 1907, 20},
        {"pixel count 250", 1000, 4, 10 * 251 + 637 + 20 * 2, 0},
        {"narrower than four pixels: one column", 3, 1080, 10 * (271 + 4) + 637, 0},
        {"under four pixels each way: one pixel", 3, 2, 10 * 2 + 637, 0},
        {"odd sizes round down", 1923, 1083, 1317367, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bound, preview_size_bound(c.width, c.height));
        // Sizes are divided by four rounding down, but never below one: 1923x1083 gives 480x270,
        // and 3x2 gives a single pixel.
        uint32_t pixels = std::max(1u, c.width / 4) * std::max(1u, c.height / 4);
        // A complete file is the header, ten equal frame records and the one-byte trailer. For one
        // pixel that is 416 + 10 * 24 + 1 = 657.
        EXPECT_EQ(c.bound - c.slack, GIF_HEADER_SIZE + 10 * gif_frame_record_size(pixels) + 1);
    }
}

TEST(PreviewLayout, HeaderPaletteAndLoopExtension) {
    std::vector<uint8_t> gif = ten_frame_gif(480, 270);
    ASSERT_EQ(1317367u, gif.size());
    EXPECT_EQ(0, std::memcmp(gif.data(), "GIF89a", 6));
    EXPECT_EQ(480, le16(&gif[6]));
    EXPECT_EQ(270, le16(&gif[8]));
    // 0xF6 has the global colour table bit set, and its low three bits are 6, meaning 2^(6+1) =
    // 128 entries.
    EXPECT_EQ(0xF6, gif[10]);
    EXPECT_EQ(0, gif[11]);
    EXPECT_EQ(0, gif[12]);
    for (int k = 0; k < 128; k++) {
        SCOPED_TRACE(k);
        // Code k maps to grey 2k in all three channels. The 128 entries of 3 bytes start at 13 and
        // end just before offset 397, where the loop extension begins.
        for (int c = 0; c < 3; c++) EXPECT_EQ(2 * k, gif[13 + 3 * k + c]);
    }
    // The two zero bytes before the terminator are the loop count, and zero means repeat forever.
    // The length is given explicitly because the literal contains zero bytes.
    EXPECT_EQ(0, std::memcmp(&gif[397], "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19));
    auto frames = parse_frames(gif, 480, 270);
    ASSERT_EQ(10u, frames.size());
    // Looks at pixel (3, 2) of each frame, so row order and frame order are both checked.
    for (int f = 0; f < 10; f++) EXPECT_EQ((f + 3 + 2) % 127, frames[f][2 * 480 + 3]);
}

TEST(PreviewLayout, PixelCountMultipleOf125EndsWithClearAndEnd) {
    std::vector<uint8_t> codes(250, 5);
    std::vector<uint8_t> out(gif_frame_record_size(250));
    size_t n = gif_write_frame(out.data(), 125, 2, codes.data());
    ASSERT_EQ(out.size(), n);
    // two full sub-blocks, then the empty last one and the terminator
    EXPECT_EQ(126, out[19]);
    // The sub-blocks start at 19, after 8 bytes of control extension, 10 of image descriptor and
    // the code size byte. Each full one takes 127 bytes: its length byte, the clear code and 125
    // pixels. The record is 19 + 2 * 127 + 4 = 277 bytes long.
    EXPECT_EQ(126, out[19 + 127]);
    EXPECT_EQ(0, std::memcmp(&out[n - 4], "\x02\x80\x81\x00", 4));
}

TEST(PreviewTone, LogCurveEntries) {
    uint8_t table[PREVIEW_TONE_ENTRIES];
    // One table entry covers 16 raw values, so black level 2048 falls on entry 128.
    build_preview_tone_table(2048, table);
    EXPECT_EQ(0, table[0]);
    EXPECT_EQ(0, table[128]);  // at black
    // The logarithm of one step is zero, so this entry is as dark as black itself.
    EXPECT_EQ(0, table[129]);  // one step above black
    EXPECT_EQ(122, table[1023]);
    // 2063 is 2048 + 15, the last raw value that still falls on entry 128.
    EXPECT_EQ(0, preview_tone(table, 2063));
    EXPECT_EQ(122, preview_tone(table, 16383));
    // values past the 14-bit range take the last entry instead of reading past the table
    EXPECT_EQ(122, preview_tone(table, 65535));
    // The curve must never fall. ASSERT stops at the first bad entry rather than reporting up to a
    // thousand of them.
    for (int v = 1; v < PREVIEW_TONE_ENTRIES; v++) ASSERT_LE(table[v - 1], table[v]) << v;

    // With black at 0 the top entry lies 1023 steps above black instead of 895, so it comes out
    // brighter, at 126 rather than 122.
    build_preview_tone_table(0, table);
    EXPECT_EQ(0, table[1]);
    EXPECT_EQ(126, table[1023]);
}

// --- Through two decoders ---------------------------------------------------

void expect_decoders_agree(const std::string& path, int w4, int h4) {
    // The skip returns from this helper only: the caller goes on with its next statement, and the
    // PIL check below isn't reached.
    if (!tool_available("gifsicle")) GTEST_SKIP() << "gifsicle not installed";
    std::string info = run_tool("gifsicle --info '" + path + "' 2>&1");
    EXPECT_NE(std::string::npos, info.find("10 images")) << info;
    EXPECT_NE(std::string::npos, info.find("logical screen " + std::to_string(w4) + "x" + std::to_string(h4)))
        << info;
    EXPECT_NE(std::string::npos, info.find("loop forever")) << info;
    EXPECT_NE(std::string::npos, info.find("global color table [128]")) << info;
    // Accepts the half second printed either as 0.5s or as 0.50s.
    std::regex delay("delay 0\\.50?s");
    auto begin = std::sregex_iterator(info.begin(), info.end(), delay);
    EXPECT_EQ(10, std::distance(begin, std::sregex_iterator())) << info;

    int status = 0;
    // The set collapses equal (size, duration) pairs, so a single element in the output proves
    // that the ten frames agree. PIL gives the duration in milliseconds, hence 500, and loop 0 for
    // endless. Errors are merged into the output so that a failure shows them.
    std::string pil = run_tool(
        "/usr/bin/python3 -c \"import sys; from PIL import Image, ImageSequence; im = Image.open(sys.argv[1]); "
        "fr = [(f.size, f.info.get('duration')) for f in ImageSequence.Iterator(im)]; "
        "print(len(fr), im.info.get('loop'), set(fr))\" '" + path + "' 2>&1",
        &status);
    ASSERT_EQ(0, status) << pil;
    EXPECT_EQ("10 0 {((" + std::to_string(w4) + ", " + std::to_string(h4) + "), 500)}\n", pil);
}

TEST(PreviewDecoders, EncoderOutputOpensInGifsicleAndPil) {
    scratch_dir dir;
    struct Case {
        uint16_t w4, h4;
    };
    // 125x1 ends with a sub-block holding only clear and end codes, while 31x4 has 124 pixels and
    // fits the end code into one full sub-block. These are the two sides of the sub-block limit.
    for (Case c : {Case{480, 270}, Case{125, 1}, Case{31, 4}}) {
        SCOPED_TRACE(std::to_string(c.w4) + "x" + std::to_string(c.h4));
        std::vector<uint8_t> gif = ten_frame_gif(c.w4, c.h4);
        std::string path = dir.file("p.gif");
        ASSERT_TRUE(write_bytes(path, gif.data(), gif.size()));
        expect_decoders_agree(path, c.w4, c.h4);
        // PIL's decoded pixels are the codes times two (the grey palette)
        std::string px = run_tool("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                  "im.seek(3); print(im.convert('L').getpixel((2, 0)))\" '" + path + "'");
        // Pixel (2, 0) of frame 3 has code 5, so the grey value is 10.
        EXPECT_EQ(std::to_string(2 * ((3 + 2) % 127)) + "\n", px);
    }
}

// --- From recordings ------------------------------------------------------------

// Frame f holds the constant raw value black + 512 * (f + 1).
krx_recording_plan flat_frames(const std::string& path, uint32_t frames, uint16_t w, uint16_t h) {
    krx_recording_plan plan;
    plan.path = path;
    plan.frame_count = frames;
    plan.width = w;
    plan.height = h;
    // Each frame is 512 raw values, or 32 tone entries, brighter than the one before. Even frame
    // 14 reaches only 9728, well inside 14 bits.
    plan.pixels = [](uint32_t frame, uint32_t, uint32_t) { return uint16_t(2048 + (frame + 1) * 32 * 16); };
    return plan;
}

std::vector<uint8_t> render(const std::string& path, uint32_t w, uint32_t h) {
    // The 0xEE fill exposes bytes the builder leaves unwritten. The returned size must equal the
    // bound even when frames are missing.
    std::vector<uint8_t> out(preview_size_bound(w, h), 0xEE);
    size_t n = build_preview_gif(path, out.data(), out.size());
    EXPECT_EQ(out.size(), n);
    return out;
}

TEST(PreviewFromRecording, ShortRecordingsRepeatFrames) {
    scratch_dir dir;
    uint8_t tone[PREVIEW_TONE_ENTRIES];
    build_preview_tone_table(2048, tone);
    struct Case {
        uint32_t frames;
        // Preview frame i shows source frame i * frames / 10, rounded down. With 15 frames, i = 3
        // gives 45 / 10 = 4 and i = 9 gives 13, so the last source frame isn't shown.
        std::vector<uint32_t> shown;
    };
    const Case cases[] = {
        {1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {3, {0, 0, 0, 0, 1, 1, 1, 2, 2, 2}},
        {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {15, {0, 1, 3, 4, 6, 7, 9, 10, 12, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        std::string path = dir.file("short" + std::to_string(c.frames) + ".KRX");
        std::string error;
        ASSERT_TRUE(write_recording(flat_frames(path, c.frames, 64, 32), &error)) << error;
        std::vector<uint8_t> gif = render(path, 64, 32);
        auto frames = parse_frames(gif, 16, 8);
        ASSERT_EQ(10u, frames.size());
        for (int i = 0; i < 10; i++) {
            uint16_t raw = uint16_t(2048 + (c.shown[i] + 1) * 32 * 16);
            EXPECT_EQ(std::vector<uint8_t>(16 * 8, preview_tone(tone, raw)), frames[i]) << "frame " << i;
        }
    }
}

TEST(PreviewFromRecording, SamplesColumnOneOfEveryFourthRow) {
    scratch_dir dir;
    krx_recording_plan plan;
    plan.path = dir.file("grid.KRX");
    plan.frame_count = 2;
    plan.width = 64;
    plan.height = 32;
    // only the sampled sites (4i + 1, 4j) are bright; the value grows with i and j
    plan.pixels = [](uint32_t, uint32_t x, uint32_t y) {
        // Site i = 2, j = 1 gets 2048 + 16 * 57 = 2960, which is tone entry 185. Sampling another
        // column or row would hit raw 0 and give code 0.
        return uint16_t((x % 4 == 1 && y % 4 == 0) ? 2048 + 16 * (8 * (x / 4) + 40 * (y / 4) + 1) : 0);
    };
    std::string error;
    ASSERT_TRUE(write_recording(plan, &error)) << error;
    std::vector<uint8_t> gif = render(plan.path, 64, 32);
    uint8_t tone[PREVIEW_TONE_ENTRIES];
    build_preview_tone_table(2048, tone);
    auto frames = parse_frames(gif, 16, 8);
    ASSERT_EQ(10u, frames.size());
    for (uint32_t j = 0; j < 8; j++)
        for (uint32_t i = 0; i < 16; i++)
            EXPECT_EQ(tone[128 + 8 * i + 40 * j + 1], frames[0][j * 16 + i]) << i << "," << j;
}

TEST(PreviewFromRecording, FramesUnderFourPixelsGetAScreenOfAtLeastOnePixel) {
    scratch_dir dir;
    uint8_t tone[PREVIEW_TONE_ENTRIES];
    build_preview_tone_table(2048, tone);
    struct Case {
        uint16_t w, h, w4, h4;
    };
    // Plain division by four would give a side of 0 here. The sampled column 1 still exists at
    // width 2, the smallest used.
    for (Case c : {Case{2, 2, 1, 1}, Case{3, 3, 1, 1}, Case{16, 2, 4, 1}, Case{2, 16, 1, 4}}) {
        const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
        SCOPED_TRACE(name);
        krx_recording_plan plan = flat_frames(dir.file(name + ".KRX"), 10, c.w, c.h);
        std::string error;
        ASSERT_TRUE(write_recording(plan, &error)) << error;
        std::vector<uint8_t> gif = render(plan.path, c.w, c.h);
        auto frames = parse_frames(gif, c.w4, c.h4);
        ASSERT_EQ(10u, frames.size());
        // With ten source frames preview frame 3 is source frame 3, whose raw value is 2048 + 512
        // * 4 = 4096.
        EXPECT_EQ(std::vector<uint8_t>(size_t(c.w4) * c.h4, preview_tone(tone, uint16_t(2048 + 512 * 4))), frames[3]);
        const std::string path = dir.file(name + ".gif");
        ASSERT_TRUE(write_bytes(path, gif.data(), gif.size()));
        expect_decoders_agree(path, c.w4, c.h4);
    }
}

TEST(PreviewFromRecording, FullSizeFileOpensInDecoders) {
    scratch_dir dir;
    krx_recording_plan plan = flat_frames(dir.file("big.KRX"), 12, 1920, 1080);
    plan.pixels = nullptr;  // the writer's own test pattern
    std::string error;
    ASSERT_TRUE(write_recording(plan, &error)) << error;
    std::vector<uint8_t> gif = render(plan.path, 1920, 1080);
    ASSERT_EQ(1317367u, gif.size());
    std::string path = dir.file("big.gif");
    ASSERT_TRUE(write_bytes(path, gif.data(), gif.size()));
    expect_decoders_agree(path, 480, 270);
    if (tool_available("identify")) {
        // identify prints one line per image, with the delay in hundredths of a second.
        std::string id = run_tool("identify -format '%w %h %T\\n' '" + path + "' 2>&1");
        std::string line = "480 270 50\n", expected;
        for (int i = 0; i < 10; i++) expected += line;
        EXPECT_EQ(expected, id);
    }
}

TEST(PreviewFromRecording, UnreadableFramesAreLeftOutAndTheRestIsZero) {
    scratch_dir dir;
    std::string path = dir.file("cut.KRX");
    std::string error;
    krx_recording_plan plan = flat_frames(path, 10, 64, 32);
    plan.chunk_files = 1;  // odd frames lie in cut.K00
    ASSERT_TRUE(write_recording(plan, &error)) << error;
    // The index has to be built while the chunk file still exists, so that it lists all ten frames
    // and the odd ones fail only when they are read.
    ASSERT_TRUE(get_index(path));
    // The chunk file goes: the index still lists its frames 1, 3, 5, 7, 9,
    // which now cannot be read; the others keep their numbers.
    ASSERT_EQ(0, unlink(dir.file("cut.K00").c_str()));

    testing::internal::CaptureStderr();
    std::vector<uint8_t> gif = render(path, 64, 32);
    std::string messages = testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t at = 0; (at = messages.find("GIF Error: could not get KRX frame headers\n", at)) != std::string::npos;
         at++)
        count++;
    // One message for each of the five frames that can't be read.
    EXPECT_EQ(5u, count) << messages;

    auto frames = parse_frames(gif, 16, 8);
    EXPECT_EQ(5u, frames.size());
    // The trailer follows the five readable frames directly: 416 + 5 * 153 + 1 = 1182. The other
    // 765 bytes of the promised 1947 must be zero, and as render filled the buffer with 0xEE, the
    // builder has to have cleared them.
    size_t end = GIF_HEADER_SIZE + 5 * gif_frame_record_size(16 * 8) + 1;
    ASSERT_EQ(preview_size_bound(64, 32), gif.size());
    EXPECT_EQ(GIF_TRAILER, gif[end - 1]);
    EXPECT_TRUE(std::all_of(gif.begin() + end, gif.end(), [](uint8_t b) { return b == 0; }));
}

TEST(PreviewFromRecording, UnreadableRecordingGivesNothing) {
    scratch_dir dir;
    std::vector<uint8_t> out(1000, 0xEE);
    EXPECT_EQ(0u, build_preview_gif(dir.file("missing.KRX"), out.data(), out.size()));
    // a recording without any frame
    handmade_recording rec;
    // A valid start with frame rate and frame size, but no VIDF block.
    rec.add(handmade_krxi(25, 1));
    rec.add(handmade_rawi(64, 32));
    ASSERT_TRUE(rec.save(dir.file("empty.KRX")));
    EXPECT_EQ(0u, build_preview_gif(dir.file("empty.KRX"), out.data(), out.size()));
    // Neither failed call may touch the caller's buffer.
    EXPECT_EQ(std::vector<uint8_t>(1000, 0xEE), out);
}

}  // namespace
