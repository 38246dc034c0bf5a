// Collecting the describing blocks of a frame through the frame index.
#include "container/frame_headers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "container/recording_dir.h"

namespace {

// Checks that krx_get_frame_headers fills a frame_headers record with the blocks that describe one
// frame. The tests write a recording into a recording_dir, either from a krx_recording_plan
// through write_recording or block by block through write_blocks, then ask for a frame and compare
// the slots with what was written. Tests that go block by block choose the timestamps themselves,
// because the order of blocks in time decides which of them count for a frame. A failing call
// returns 0 and explains itself on standard error, which the tests capture.
constexpr uint64_t ID = 0x77;
const krx_bytes PAYLOAD(8, 0);

TEST(frame_headers, every_slot_holds_the_recorded_block) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 9;
    s.chunk_files = 2;
    s.audio = true;
    s.window_x = 72;
    s.window_y = 30;
    s.payload_gap = 12;
    ASSERT_TRUE(write_recording(s));
    frame_headers h;
    ASSERT_EQ(krx_get_frame_headers(s.path, 4, &h), 1);
    // Two chunk files beside the main file make three files, and frames are dealt out to them in
    // turn, so frame 4 lies in file 4 % 3 = 1.
    EXPECT_EQ(h.chunk_number, 4u % 3u);
    EXPECT_EQ(h.vidf.header.block_type, KRX_TYPE_VIDF);
    EXPECT_EQ(h.vidf.frame_number, 4u);
    EXPECT_EQ(h.vidf.window_x, 72);
    EXPECT_EQ(h.vidf.window_y, 30);
    EXPECT_EQ(h.vidf.payload_gap, 12u);
    EXPECT_EQ(h.vidf.header.timestamp, frame_timestamp(s, 4));
    // KRXI entries sort first: the slot holds the last file's header.
    EXPECT_EQ(h.krxi.file_index, 2);
    EXPECT_EQ(h.krxi.recording_id, s.recording_id);
    EXPECT_EQ(h.krxi.audio_coding, 1);
    EXPECT_EQ(h.rawi.frame_width, s.width);
    EXPECT_EQ(h.rawi.frame_height, s.height);
    EXPECT_EQ(h.rawi.bits_per_pixel, 14);
    EXPECT_EQ(h.rawi.black_level, 2048);
    EXPECT_EQ(h.rawi.white_level, 15000);
    EXPECT_STREQ(h.idnt.camera_name, "Canon EOS 5D Mark III");
    EXPECT_EQ(h.idnt.camera_model, 0x80000285u);
    EXPECT_STREQ(h.lens.lens_name, "EF24-70mm f/2.8L");
    EXPECT_EQ(h.lens.aperture, 280);
    EXPECT_EQ(h.expo.iso, 800u);
    EXPECT_EQ(h.expo.shutter_us, 20000u);
    EXPECT_EQ(h.rtci.year, 116);
    EXPECT_EQ(h.rtci.month, 1);
    EXPECT_EQ(h.rtci.day, 19);
    EXPECT_EQ(h.wbal.color_temp, 5500u);
}

TEST(frame_headers, second_raw_description_applies_from_its_frame_on) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 14;
    // Frames 10 and 11 are the two sides of the change: 10 must still get 2048/15000, 11 already
    // 1024/12000.
    s.second_rawi_before_frame = 11;
    ASSERT_TRUE(write_recording(s));
    struct {
        uint32_t frame;
        int black, white;
    } cases[] = {{0, 2048, 15000}, {10, 2048, 15000}, {11, 1024, 12000}, {13, 1024, 12000}};
    for (const auto& c : cases) {
        frame_headers h;
        ASSERT_EQ(krx_get_frame_headers(s.path, c.frame, &h), 1) << c.frame;
        EXPECT_EQ(h.rawi.black_level, c.black) << c.frame;
        EXPECT_EQ(h.rawi.white_level, c.white) << c.frame;
        EXPECT_EQ(h.vidf.frame_number, c.frame);
    }
}

TEST(frame_headers, frame_number_equal_to_frame_count_is_not_found) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 6;
    ASSERT_TRUE(write_recording(s));
    frame_headers h;
    testing::internal::CaptureStderr();
    // Frames count from 0, so six frames end at number 5 and 6 is the first number without a
    // frame.
    EXPECT_EQ(krx_get_frame_headers(s.path, 6, &h), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              s.path + ": Error reading frame headers: vidf block for frame 6 was not found\n");
    EXPECT_EQ(krx_get_frame_headers(s.path, 5, &h), 1);
}

TEST(frame_headers, raw_description_after_the_frame_does_not_count) {
    recording_dir dir;
    std::string p = dir.file("clip.KRX");
    rawi_block r = {};
    r.frame_width = 4;
    // The RAWI block at time 20 falls between frame 0 at time 10 and frame 1 at time 30, so frame
    // 0 has no raw description while frame 1 has one.
    ASSERT_TRUE(write_blocks(p, {build_krxi(ID, 0, 0, 0, 25, 1), build_vidf(10, 0, PAYLOAD),
                                 build_record_block(KRX_TYPE_RAWI, 20, &r, sizeof r), build_vidf(30, 1, PAYLOAD)}));
    frame_headers h;
    testing::internal::CaptureStderr();
    EXPECT_EQ(krx_get_frame_headers(p, 0, &h), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "open_recording: '" + p + "' is not a readable recording: no raw image description comes before its first frame\n" +
                  p + ": Error reading frame headers: no rawi block was found\n");
    EXPECT_EQ(krx_get_frame_headers(p, 1, &h), 1);
    EXPECT_EQ(h.rawi.frame_width, 4);
}

TEST(frame_headers, short_block_fills_the_front_of_its_record_and_missing_types_stay_zero) {
    recording_dir dir;
    std::string p = dir.file("clip.KRX");
    rawi_block r = {};
    r.frame_width = 8;
    r.frame_height = 2;
    r.bits_per_pixel = 14;
    r.active_bottom = 2;   // offset 80: beyond a 60-byte block
    // The block carries 60 bytes of the record, so the 2 stored in active_bottom never reaches the
    // file and must come back as 0.
    ASSERT_TRUE(write_blocks(p, {build_krxi(ID, 0, 0, 0, 25, 1), build_record_block(KRX_TYPE_RAWI, 5, &r, 60),
                                 build_vidf(10, 0, PAYLOAD)}));
    frame_headers h;
    // Fills the record with a non-zero pattern first, so a zero found afterwards was written by
    // the call and is not a leftover.
    std::memset(&h, 0xAB, sizeof h);
    ASSERT_EQ(krx_get_frame_headers(p, 0, &h), 1);
    EXPECT_EQ(h.rawi.header.block_size, 60u);
    EXPECT_EQ(h.rawi.frame_width, 8);
    EXPECT_EQ(h.rawi.bits_per_pixel, 14);
    EXPECT_EQ(h.rawi.active_bottom, 0);
    // Compares bytes instead of fields, so a stale 0xAB anywhere in the record is noticed.
    const uint8_t* lens = reinterpret_cast<const uint8_t*>(&h.lens);
    for (size_t i = 0; i < sizeof h.lens; i++) ASSERT_EQ(lens[i], 0) << i;
    EXPECT_EQ(h.expo.iso, 0u);
    EXPECT_EQ(h.idnt.camera_model, 0u);
}

TEST(frame_headers, missing_recording_gives_zero) {
    recording_dir dir;
    frame_headers h;
    testing::internal::CaptureStderr();
    EXPECT_EQ(krx_get_frame_headers(dir.file("none.KRX"), 0, &h), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("load_chunks: fopen("), std::string::npos);
}

// An index whose frame entry points past the end of its file is not the
// index of this recording: it is built anew and every frame found.
TEST(frame_headers, index_pointing_past_the_file_is_rebuilt) {
    recording_dir dir;
    std::string p = dir.file("clip.KRX");
    rawi_block r = {};
    ASSERT_TRUE(write_blocks(p, {build_krxi(ID, 0, 0, 0, 25, 1), build_record_block(KRX_TYPE_RAWI, 5, &r, sizeof r),
                                 build_vidf(10, 0, PAYLOAD), build_vidf(20, 1, PAYLOAD)}));
    std::unique_ptr<frame_index> index = get_index(p);
    ASSERT_TRUE(index);
    // Point frame 0 past the end of the file.
    krx_bytes x = index->block;
    for (uint32_t i = 0; i < index->entry_count(); i++) {
        if (index->entry(i).kind != KRX_KIND_VIDF) continue;
        uint64_t off = 1 << 20;
        // The XREF block has a 24-byte header and 12-byte entries, with the offset in the last 8
        // bytes of an entry. Entry 2, for example, has its offset at 24 + 24 + 4 = 52.
        std::memcpy(x.data() + 24 + 12 * i + 4, &off, 8);
        break;
    }
    // Same recording id, and file index 2, which is the chunk count plus one for a single file.
    // The bad offset is thus what sets this index apart from a valid one.
    krx_bytes file = build_krxi(ID, 2, 0, 0, 25, 1);
    file.insert(file.end(), x.begin(), x.end());
    ASSERT_TRUE(write_file(dir.file("clip.IDX"), file));
    frame_headers h;
    testing::internal::CaptureStderr();
    EXPECT_EQ(krx_get_frame_headers(p, 0, &h), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              p + ": the index file is rebuilt: a file of the recording does not end where the index says\n");
    EXPECT_EQ(h.vidf.frame_number, 0u);
    ASSERT_EQ(krx_get_frame_headers(p, 1, &h), 1);
    EXPECT_EQ(h.vidf.frame_number, 1u);
    // The rebuilt index must also have replaced the damaged one on disk, so the loaded copy is
    // compared with a fresh build.
    EXPECT_EQ(load_index(p)->block, make_index(*load_chunks(p))->block);
}

}  // namespace
