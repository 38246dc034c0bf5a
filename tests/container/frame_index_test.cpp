// Building, saving and loading the frame index: order, skipped blocks,
// broken files and untrusted index files.
#include "container/frame_index.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "container/block_reader.h"
#include "container/frame_headers.h"
#include "container/recording.h"
#include "container/recording_dir.h"

namespace {

// Tests how the frame index is built from the blocks of a recording, saved beside it, loaded again
// and replaced when it does not fit. Building is tested with make_index on hand-placed blocks,
// where offsets and timestamps are known in advance, and with whole recordings from
// write_recording. The file tests go through get_index, load_index and count_video_frames, often
// after overwriting the index file with altered bytes. Two parameterised groups cover index files
// that cannot be loaded and index files that load but no longer describe their recording. The
// second group depends on file times, which it sets explicitly.
constexpr uint64_t ID = 0x1234;

// The part of an index entry the tests compare. Leaving out the other entry data lets expected
// lists be written as plain {chunk, kind, offset} triples.
struct entry_view {
    uint16_t chunk;
    uint8_t kind;
    uint64_t offset;
    bool operator==(const entry_view& o) const { return chunk == o.chunk && kind == o.kind && offset == o.offset; }
};

// Lets the test library print entries when two lists differ. The kind is cast to int because a
// uint8_t would be printed as a character.
std::ostream& operator<<(std::ostream& os, const entry_view& e) {
    return os << "{chunk " << e.chunk << ", kind " << int(e.kind) << ", offset " << e.offset << "}";
}

std::vector<entry_view> entries_of(const frame_index& index) {
    std::vector<entry_view> v;
    for (uint32_t i = 0; i < index.entry_count(); i++)
        v.push_back({index.entry(i).chunk_number, index.entry(i).kind, index.entry(i).block_offset});
    return v;
}

// Builds an index directly from the files through make_index, not through get_index, to serve as
// the reference for saved and reloaded ones. Gives null when the chunk list cannot be loaded.
std::unique_ptr<frame_index> index_of(const std::string& path) {
    std::unique_ptr<chunk_list> chunks = load_chunks(path);
    if (!chunks) return nullptr;
    return make_index(*chunks);
}

// With 8 payload bytes a VIDF block takes 40 bytes. After the 52-byte KRXI block, consecutive
// frames therefore start at 52, 92 and 132, the offsets used in the expected lists.
const krx_bytes PAYLOAD(8, 0);

TEST(frame_index, sorts_by_timestamp_and_keeps_scan_order_for_ties) {
    recording_dir dir;
    std::string p = dir.file("clip.KRX");
    // main: KRXI@0, VIDF t100 @52, VIDF t50 @92, AUDF t100 @132
    ASSERT_TRUE(write_blocks(p, {build_krxi(ID, 0, 0, 0, 25, 1), build_vidf(100, 0, PAYLOAD), build_vidf(50, 1, PAYLOAD),
                                 build_audf(100, PAYLOAD)}));
    // K00: KRXI@0, VIDF t100 @52, VIDF t75 @92
    ASSERT_TRUE(write_blocks(chunk_file_name(p, 0),
                             {build_krxi(ID, 1, 0, 0, 25, 1), build_vidf(100, 2, PAYLOAD), build_vidf(75, 3, PAYLOAD)}));
    std::unique_ptr<frame_index> index = index_of(p);
    ASSERT_TRUE(index);
    // Both file headers come first, then the frames at times 50 and 75. The three blocks at time
    // 100 tie and stay in scan order: main file at 52 and 132, then the chunk file at 52. Kind 1
    // is video, 2 is audio and 0 is everything else.
    std::vector<entry_view> expected = {{0, 0, 0}, {1, 0, 0},  {0, 1, 92}, {1, 1, 92},
                                        {0, 1, 52}, {0, 2, 132}, {1, 1, 52}};
    EXPECT_EQ(entries_of(*index), expected);
    EXPECT_EQ(index->header().header.block_type, KRX_TYPE_XREF);
    // A 24-byte header and seven entries of 12 bytes give 24 + 84 = 108.
    EXPECT_EQ(index->header().header.block_size, 24u + 12u * 7u);
}

TEST(frame_index, writer_frames_come_back_in_frame_order_across_chunks) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 23;
    s.chunk_files = 4;
    s.audio = true;
    s.null_blocks = true;
    s.unknown_blocks = true;
    ASSERT_TRUE(write_recording(s));
    std::unique_ptr<frame_index> index = get_index(s.path);
    ASSERT_TRUE(index);
    std::unique_ptr<chunk_list> chunks = load_chunks(s.path);
    // Four chunk files and the main file.
    ASSERT_EQ(chunks->count(), 5);
    uint32_t next = 0, audio = 0, other = 0;
    for (uint32_t i = 0; i < index->entry_count(); i++) {
        const xref_entry& e = index->entry(i);
        if (e.kind == KRX_KIND_AUDF) audio++;
        if (e.kind == KRX_KIND_OTHER) other++;
        if (e.kind != KRX_KIND_VIDF) continue;
        vidf_block v = {};
        // Reads the block at the indexed place, so a wrong chunk number or offset shows up as a
        // wrong frame number and not just as a wrong count.
        ASSERT_TRUE(read_capped_block(chunks->files[e.chunk_number], e.block_offset, &v, sizeof v));
        EXPECT_EQ(v.frame_number, next);
        // Frames go to the five files in turn: frame 7, for example, belongs in chunk 7 % 5 = 2.
        EXPECT_EQ(e.chunk_number, next % 5);
        next++;
    }
    EXPECT_EQ(next, 23u);
    EXPECT_EQ(audio, 23u);
    // 5 file headers, 7 metadata blocks (RAWI WAVI IDNT EXPO LENS RTCI WBAL), 23 unknown; no NULL
    EXPECT_EQ(other, 5u + 7u + 23u);
}

TEST(frame_index, null_blocks_are_skipped_and_unknown_blocks_indexed) {
    recording_dir dir;
    std::string p = dir.file("clip.KRX");
    ASSERT_TRUE(write_blocks(p, {build_krxi(ID, 0, 0, 0, 25, 1), build_null(100), build_plain_block(block_type_id("ABCD"), 5, 20),
                                 build_vidf(10, 0, PAYLOAD)}));
    std::unique_ptr<frame_index> index = index_of(p);
    ASSERT_TRUE(index);
    // The NULL block spans 52 to 152 and leaves no entry, yet its size must still be stepped over
    // to find the next block. The unknown block takes 20 bytes at 152, which puts the frame at
    // 172.
    std::vector<entry_view> expected = {{0, 0, 0}, {0, 0, 152}, {0, 1, 172}};
    EXPECT_EQ(entries_of(*index), expected);
}

TEST(frame_index, chunk_of_another_recording_adds_nothing) {
    recording_dir dir;
    std::string p = dir.file("clip.KRX");
    ASSERT_TRUE(write_blocks(p, {build_krxi(ID, 0, 0, 0, 25, 1), build_vidf(10, 0, PAYLOAD)}));
    // This chunk file has a different recording id in its header, so neither that header nor its
    // frame may enter the index.
    ASSERT_TRUE(write_blocks(chunk_file_name(p, 0), {build_krxi(ID + 1, 1, 0, 0, 25, 1), build_vidf(20, 1, PAYLOAD)}));
    ASSERT_TRUE(write_blocks(chunk_file_name(p, 1), {build_krxi(ID, 2, 0, 0, 25, 1), build_vidf(30, 2, PAYLOAD)}));
    testing::internal::CaptureStderr();
    std::unique_ptr<frame_index> index = index_of(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(index);
    // The foreign file adds no entry but keeps its place in the numbering: the file after it is
    // still chunk 2, not 1. Renumbering would make entries point into the wrong file.
    std::vector<entry_view> expected = {{0, 0, 0}, {2, 0, 0}, {0, 1, 52}, {2, 1, 52}};
    EXPECT_EQ(entries_of(*index), expected);
}

// One unusable block size and the complete text expected on standard error for it.
struct broken_case {
    const char* name;
    uint32_t bad_size;
    const char* message;
};

class invalid_block_size : public ::testing::TestWithParam<broken_case> {};

// The bad block sits at 52 + 40 = 92, which is 0x5C in the message. Without a usable size the next
// block cannot be found, so the frame at time 50 behind it is lost. The scan still goes on with
// the chunk file, whose frame at time 20 is in the expected list.
TEST_P(invalid_block_size, ends_the_file_with_a_message_and_keeps_earlier_entries) {
    recording_dir dir;
    std::string p = dir.file("clip.KRX");
    krx_bytes bad = build_plain_block(block_type_id("VIDF"), 40, 16);
    // The size field is the 4 bytes after the 4-byte block type; the block is built valid and then
    // only this field is changed.
    std::memcpy(bad.data() + 4, &GetParam().bad_size, 4);
    ASSERT_TRUE(write_blocks(p, {build_krxi(ID, 0, 0, 0, 25, 1), build_vidf(10, 0, PAYLOAD), bad, build_vidf(50, 1, PAYLOAD)}));
    ASSERT_TRUE(write_blocks(chunk_file_name(p, 0), {build_krxi(ID, 1, 0, 0, 25, 1), build_vidf(20, 2, PAYLOAD)}));
    testing::internal::CaptureStderr();
    std::unique_ptr<frame_index> index = index_of(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().message);
    ASSERT_TRUE(index);
    std::vector<entry_view> expected = {{0, 0, 0}, {1, 0, 0}, {0, 1, 52}, {1, 1, 52}};
    EXPECT_EQ(entries_of(*index), expected);
}

// 15 is one less than the 16 bytes the block was built with, and 0x40000001 is one more than 2^30.
INSTANTIATE_TEST_SUITE_P(
    cases, invalid_block_size,
    ::testing::Values(broken_case{"zero", 0, "make_index: Invalid header size: 0 bytes at 0x0000005C\n"},
                      broken_case{"fifteen", 15, "make_index: Invalid header size: 15 bytes at 0x0000005C\n"},
                      broken_case{"over_limit", 0x40000001,
                                  "make_index: Invalid header size: 1073741825 bytes at 0x0000005C\n"}),
    [](const ::testing::TestParamInfo<broken_case>& i) { return std::string(i.param.name); });

TEST(frame_index, truncated_file_keeps_whole_headers_silently) {
    recording_dir dir;
    std::string p = dir.file("clip.KRX");
    krx_bytes last = build_vidf(30, 2, krx_bytes(1000, 1));
    // The block claims 32 + 1000 = 1032 bytes but 100 remain. Its own header is complete, so the
    // frame is still indexed.
    last.resize(100);  // the payload is cut off
    krx_bytes partial_header = build_vidf(40, 3, PAYLOAD);
    // Ten bytes are too few for a block header, so this frame leaves no entry, and a file that
    // ends this way is not reported.
    partial_header.resize(10);
    ASSERT_TRUE(write_blocks(p, {build_krxi(ID, 0, 0, 0, 25, 1), build_vidf(10, 0, PAYLOAD), last}));
    ASSERT_TRUE(write_blocks(chunk_file_name(p, 0), {build_krxi(ID, 1, 0, 0, 25, 1), partial_header}));
    testing::internal::CaptureStderr();
    std::unique_ptr<frame_index> index = index_of(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(index);
    // Two file headers, then the frames at times 10 and 30. The frame with the cut header would
    // have been a third 1.
    EXPECT_EQ(index_kinds(*index), "0011");
}

TEST(frame_index, saved_file_holds_header_copy_then_xref) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 3;
    s.chunk_files = 2;
    ASSERT_TRUE(write_recording(s));
    std::unique_ptr<frame_index> built = get_index(s.path);
    ASSERT_TRUE(built);
    std::vector<uint8_t> file = read_file(dir.file("clip.IDX"));
    // The file is the 52-byte KRXI block followed directly by the XREF block, with nothing before,
    // between or after.
    ASSERT_EQ(file.size(), 52u + built->block.size());
    krxi_block h;
    std::memcpy(&h, file.data(), sizeof h);
    std::vector<uint8_t> main = read_file(s.path);
    krxi_block m;
    std::memcpy(&m, main.data(), sizeof m);
    EXPECT_EQ(h.block_type, KRX_TYPE_KRXI);
    EXPECT_EQ(h.block_size, 52u);
    EXPECT_EQ(h.file_index, 4u);  // chunk count + 1
    // The copied header has its frame counts cleared, while identifying fields such as the
    // recording id and the frame rate stay those of the main file.
    EXPECT_EQ(h.video_frame_count, 0u);
    EXPECT_EQ(h.audio_frame_count, 0u);
    EXPECT_EQ(h.recording_id, m.recording_id);
    EXPECT_EQ(h.fps_numerator, m.fps_numerator);
    EXPECT_EQ(0, std::memcmp(file.data() + 52, built->block.data(), built->block.size()));
}

// Index files that must not be used: get_index rebuilds and overwrites them.
struct bad_index_case {
    const char* name;
    // Receives a valid index of the same recording, so a case can damage one property and leave
    // the rest intact.
    std::function<krx_bytes(const frame_index& good)> make;
};

class rejected_index_file : public ::testing::TestWithParam<bad_index_case> {};

TEST_P(rejected_index_file, is_not_loaded_and_gets_rebuilt) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 4;
    ASSERT_TRUE(write_recording(s));
    std::unique_ptr<frame_index> good = index_of(s.path);
    ASSERT_TRUE(good);
    krx_bytes bad = GetParam().make(*good);
    ASSERT_TRUE(write_file(dir.file("clip.IDX"), bad));
    // Has to run before get_index, which replaces the bad file with a usable one.
    EXPECT_FALSE(load_index(s.path));
    std::unique_ptr<frame_index> rebuilt = get_index(s.path);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->block, good->block);
    // Loading once more shows that the rebuilt index reached the disk and was not merely returned
    // from memory.
    std::unique_ptr<frame_index> reloaded = load_index(s.path);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->block, good->block);
}

// A header as it stands in front of the XREF block of an index file. File index 2 is the chunk
// count plus one for a recording of one file.
krx_bytes header_block() { return build_krxi(ID, 2, 0, 0, 25, 1); }

// Joins two blocks into file contents. The first is taken by value, so appending to it leaves the
// caller's bytes alone.
krx_bytes with(krx_bytes a, const krx_bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    cases, rejected_index_file,
    ::testing::Values(
        bad_index_case{"no_xref", [](const frame_index&) { return header_block(); }},
        bad_index_case{"empty_file", [](const frame_index&) { return krx_bytes(); }},
        bad_index_case{"entry_count_past_block",
                       [](const frame_index& g) {
                           krx_bytes x = g.block;
                           uint32_t n = g.entry_count() + 1;
                           // The entry count lies at byte 20 of the XREF block. One more than the
                           // real number makes the last entry reach 12 bytes past the block size,
                           // which is left unchanged.
                           std::memcpy(x.data() + 20, &n, 4);
                           return with(header_block(), x);
                       }},
        bad_index_case{"huge_entry_count",
                       [](const frame_index& g) {
                           krx_bytes x = g.block;
                           // In 32-bit arithmetic 24 + 12 * 0xFFFFFFFF wraps round to 12, which
                           // would seem to fit in the block. The count must therefore be checked
                           // in a way that cannot overflow.
                           uint32_t n = 0xFFFFFFFFu;
                           std::memcpy(x.data() + 20, &n, 4);
                           return with(header_block(), x);
                       }},
        bad_index_case{"xref_smaller_than_its_header",
                       [](const frame_index&) {
                           krx_bytes x = build_xref({});
                           // 16 is less than the 24 bytes of the XREF header, so the entry count
                           // at byte 20 would already lie outside the block.
                           uint32_t size = 16;
                           std::memcpy(x.data() + 4, &size, 4);
                           return with(header_block(), x);
                       }},
        bad_index_case{"xref_past_end_of_file",
                       [](const frame_index& g) {
                           krx_bytes x = g.block;
                           // Cuts off one whole entry while the size and count fields still
                           // include it, so the block claims 12 bytes more than the file has.
                           x.resize(x.size() - 12);
                           return with(header_block(), x);
                       }},
        bad_index_case{"header_block_size_over_limit",
                       [](const frame_index& g) {
                           krx_bytes h = header_block();
                           // Here the XREF block is intact, but the size of the header block is
                           // what leads to it, and this one points far beyond the end of the file.
                           uint32_t size = 0x40000001;
                           std::memcpy(h.data() + 4, &size, 4);
                           return with(h, g.block);
                       }},
        bad_index_case{"header_block_size_too_small",
                       [](const frame_index& g) {
                           krx_bytes h = header_block();
                           // Stepping on by 8 bytes would land inside the 52-byte header and take
                           // its middle for a block.
                           uint32_t size = 8;
                           std::memcpy(h.data() + 4, &size, 4);
                           return with(h, g.block);
                       }}),
    [](const ::testing::TestParamInfo<bad_index_case>& i) { return std::string(i.param.name); });

// The index was made when the recording had 8 files; frame 0 lay in the
// last of them, which is gone now. Frames keep the numbers the index gives
// them: frame 0 cannot be read, frame 1 is still frame 1.
TEST(frame_index, frames_keep_their_numbers_when_a_chunk_is_gone) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 3;
    ASSERT_TRUE(write_recording(s));
    std::unique_ptr<frame_index> good = index_of(s.path);
    ASSERT_TRUE(good);
    krx_bytes x = good->block;
    for (uint32_t i = 0; i < good->entry_count(); i++) {
        // Entries are sorted by time, so the first video entry is frame 0. Leaving the loop after
        // it keeps frames 1 and 2 in their real file.
        if (good->entry(i).kind != KRX_KIND_VIDF) continue;
        uint16_t chunk = 7;
        // The chunk number is the first 2 bytes of an entry, hence no extra offset after 24 + 12 *
        // i.
        std::memcpy(x.data() + 24 + 12 * i, &chunk, 2);
        break;
    }
    const krx_bytes main_file = read_file(s.path);
    // Takes the header from the recording itself so that the recording id matches and the index is
    // not refused as a foreign one.
    krx_bytes copy(main_file.begin(), main_file.begin() + 52);
    // Eight files plus one, written over the file index at byte 24 of the header. It makes the
    // index claim more files than now exist, which must not cause a rebuild.
    uint16_t file_index = 9;
    std::memcpy(copy.data() + 24, &file_index, 2);
    ASSERT_TRUE(write_file(dir.file("clip.IDX"), with(copy, x)));
    frame_headers h;
    // The count comes from the index entries, so the frame whose file is gone is still counted.
    EXPECT_EQ(count_video_frames(s.path), 3u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(krx_get_frame_headers(s.path, 0, &h), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              s.path + ": Error reading frame headers: frame 0 lies in chunk 7, whose file is missing\n");
    ASSERT_EQ(krx_get_frame_headers(s.path, 1, &h), 1);
    EXPECT_EQ(h.vidf.frame_number, 1u);
    ASSERT_EQ(krx_get_frame_headers(s.path, 2, &h), 1);
    EXPECT_EQ(h.vidf.frame_number, 2u);
}

TEST(frame_index, count_video_frames_rebuilds_an_index_without_video) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 5;
    ASSERT_TRUE(write_recording(s));
    // A stale index holding only the file header.
    ASSERT_TRUE(write_file(dir.file("clip.IDX"), with(header_block(), build_xref({{0, 0, 0, 0}}))));
    // The planted index has no video entry. Accepting it would give 0, so a count of 0 has to lead
    // to a rebuild before it is believed.
    EXPECT_EQ(count_video_frames(s.path), 5u);
    std::unique_ptr<frame_index> now = load_index(s.path);
    ASSERT_TRUE(now);
    std::string kinds = index_kinds(*now);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), '1'), 5);
}

TEST(frame_index, count_video_frames_is_zero_without_video_or_recording) {
    recording_dir dir;
    std::string p = dir.file("empty.KRX");
    ASSERT_TRUE(write_blocks(p, {build_krxi(ID, 0, 0, 0, 25, 1)}));
    // Here the rebuild finds no video either, so 0 is the true answer and the call must end with
    // it instead of trying again.
    EXPECT_EQ(count_video_frames(p), 0u);
    EXPECT_EQ(count_video_frames(p), 0u);  // rebuilt again, still none
    testing::internal::CaptureStderr();
    EXPECT_EQ(count_video_frames(dir.file("absent.KRX")), 0u);
    EXPECT_FALSE(get_index(dir.file("absent.KRX")));
    testing::internal::GetCapturedStderr();
}

TEST(frame_index, index_that_cannot_be_saved_is_used_from_memory) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 4;
    ASSERT_TRUE(write_recording(s));
    // A directory where the index file belongs: it can be neither written
    // nor read, as on read-only media.
    ASSERT_EQ(mkdir(dir.file("clip.IDX").c_str(), 0755), 0);
    std::unique_ptr<frame_index> index = get_index(s.path);
    ASSERT_TRUE(index);
    // The returned index must be complete although saving it failed; the later calls also have to
    // work without an index file.
    EXPECT_EQ(index->block, index_of(s.path)->block);
    EXPECT_EQ(count_video_frames(s.path), 4u);
    frame_headers h;
    EXPECT_EQ(krx_get_frame_headers(s.path, 3, &h), 1);
}

TEST(frame_index, short_main_header_is_reported_and_the_index_still_built) {
    recording_dir dir;
    std::string p = dir.file("clip.KRX");
    // The file is shorter than the 52-byte KRXI block expected at its start. This costs the copied
    // header, not the index: the single frame is still found.
    ASSERT_TRUE(write_blocks(p, {build_vidf(10, 0, PAYLOAD)}));  // 40 bytes, no KRXI
    testing::internal::CaptureStderr();
    std::unique_ptr<frame_index> index = get_index(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "build_index: could not read main header\nopen_recording: '" + p +
                  "' is not a readable recording: no raw image description comes before its first frame\n");
    ASSERT_TRUE(index);
    EXPECT_EQ(index_kinds(*index), "1");
}

TEST(frame_index, directory_named_like_a_recording_is_refused_by_name) {
    recording_dir dir;
    std::string p = dir.file("folder.KRX");
    // A directory can be opened for reading on Linux, so a successful open alone does not prove
    // that there is a recording.
    ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(get_index(p));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "load_chunks: '" + p + "': not a regular file\nopen_recording: '" + p +
                                                          "' is not a readable recording: its file cannot be opened\n");
    frame_headers h;
    testing::internal::CaptureStderr();
    EXPECT_EQ(krx_get_frame_headers(p, 0, &h), 0);
    testing::internal::GetCapturedStderr();
}

}  // namespace

namespace {

// A saved index that no longer describes its recording is built anew, with
// the reason on standard error; one that does is kept.
struct stale_case {
    const char* name;
    // Alters the recording or its index file after a valid index has been saved and all file times
    // have been set.
    std::function<void(recording_dir&, const krx_recording_plan&)> change;
    const char* reason;  // null: the index stays
};

class stale_index : public ::testing::TestWithParam<stale_case> {};

TEST_P(stale_index, is_rebuilt_with_its_reason) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 6;
    s.chunk_files = 1;
    ASSERT_TRUE(write_recording(s));
    // This first count also creates the index file whose fate the test follows.
    ASSERT_EQ(count_video_frames(s.path), 6u);
    // The index is a second older than the recording: only what changes
    // below can make it stale.
    struct timespec past[2] = {{time(nullptr) - 1, 0}, {time(nullptr) - 1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, index_file_name(s.path).c_str(), past, 0), 0);
    struct timespec older[2] = {{time(nullptr) - 2, 0}, {time(nullptr) - 2, 0}};
    for (const std::string& f : {s.path, chunk_file_name(s.path, 0)})
        ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), older, 0), 0);
    GetParam().change(dir, s);
    // Comes after the change and before the count, so that the count has to look at the altered
    // files again.
    release_recordings();
    testing::internal::CaptureStderr();
    const uint32_t frames = count_video_frames(s.path);
    const std::string err = testing::internal::GetCapturedStderr();
    if (GetParam().reason) {
        // Searches for the reason within the output, since opening the recording may print other
        // messages as well.
        EXPECT_NE(err.find(s.path + ": the index file is rebuilt: " + GetParam().reason), std::string::npos) << err;
        EXPECT_EQ(load_index(s.path)->block, make_index(*load_chunks(s.path))->block);
    } else {
        EXPECT_EQ(err.find("rebuilt"), std::string::npos) << err;
    }
    // Kept or rebuilt, the index must still lead to frames, even when a chunk file has been
    // removed.
    EXPECT_GT(frames, 0u);
}

// A null time array sets both file times to the current time.
void touch_now(const std::string& path) { utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

INSTANTIATE_TEST_SUITE_P(
    cases, stale_index,
    ::testing::Values(
        stale_case{"unchanged", [](recording_dir&, const krx_recording_plan&) {}, nullptr},
        stale_case{"main_file_newer", [](recording_dir&, const krx_recording_plan& s) { touch_now(s.path); },
                   "a file of the recording is newer than the index"},
        stale_case{"another_recordings_index",
                   [](recording_dir& dir, const krx_recording_plan& s) {
                       krx_recording_plan other = dir.plan("other.KRX");
                       other.recording_id = 77;
                       write_recording(other);
                       count_video_frames(other.path);
                       // Writing the file gives the foreign index the current time, so it is newer
                       // than the recording and has to be recognised by its recording id instead.
                       write_file(index_file_name(s.path), read_file(index_file_name(other.path)));
                   },
                   "it belongs to another recording"},
        stale_case{"chunk_file_added",
                   [](recording_dir&, const krx_recording_plan& s) {
                       write_blocks(chunk_file_name(s.path, 1), {build_krxi(s.recording_id, 2, 0, 0, 25, 1)});
                       // The new chunk file gets an old date, so its age cannot give it away. What
                       // remains is the number of files: the index was made for two and there are
                       // now three.
                       struct timespec older[2] = {{time(nullptr) - 2, 0}, {time(nullptr) - 2, 0}};
                       utimensat(AT_FDCWD, chunk_file_name(s.path, 1).c_str(), older, 0);
                   },
                   "the recording has chunk files it does not cover"},
        stale_case{"file_grew_with_the_same_time",
                   [](recording_dir&, const krx_recording_plan& s) {
                       struct stat st;
                       stat(s.path.c_str(), &st);
                       // A complete frame block of 32 + 64 = 96 bytes is appended, as if recording
                       // had gone on after the index was saved.
                       krx_bytes more = build_vidf(999999, 6, krx_bytes(64, 1));
                       FILE* f = fopen(s.path.c_str(), "ab");
                       fwrite(more.data(), more.size(), 1, f);
                       fclose(f);
                       // Puts back the times read before the append, which leaves the file's
                       // length as the sign of the change.
                       struct timespec same[2] = {st.st_atim, st.st_mtim};
                       utimensat(AT_FDCWD, s.path.c_str(), same, 0);
                   },
                   "a file of the recording does not end where the index says"},
        stale_case{"filler_after_the_last_block",
                   [](recording_dir&, const krx_recording_plan& s) {
                       struct stat st;
                       stat(s.path.c_str(), &st);
                       // The file grows here too, but by a NULL block, which never gets an index
                       // entry. The index still describes the recording in full, so a comparison
                       // of bare file sizes would be too strict.
                       krx_bytes filler = build_null(64);
                       FILE* f = fopen(s.path.c_str(), "ab");
                       fwrite(filler.data(), filler.size(), 1, f);
                       fclose(f);
                       struct timespec same[2] = {st.st_atim, st.st_mtim};
                       utimensat(AT_FDCWD, s.path.c_str(), same, 0);
                   },
                   nullptr},
        stale_case{"chunk_file_gone",
                   [](recording_dir&, const krx_recording_plan& s) { unlink(chunk_file_name(s.path, 0).c_str()); },
                   nullptr}),
    [](const ::testing::TestParamInfo<stale_case>& i) { return std::string(i.param.name); });

TEST(frame_index, a_recording_dated_in_the_future_keeps_its_index) {
    recording_dir dir;
    krx_recording_plan s = dir.plan("clip.KRX");
    ASSERT_TRUE(write_recording(s));
    // One day ahead, 86400 seconds. An index saved now would look older than its recording, and a
    // plain comparison of the two times would rebuild it at each opening.
    struct timespec ahead[2] = {{time(nullptr) + 86400, 0}, {time(nullptr) + 86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, s.path.c_str(), ahead, 0), 0);  // a camera whose clock runs ahead
    ASSERT_GT(count_video_frames(s.path), 0u);
    release_recordings();
    testing::internal::CaptureStderr();
    EXPECT_GT(count_video_frames(s.path), 0u);
    // Silence on the second opening shows that the index was kept, since a rebuild would have
    // printed its reason.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
