// A frame file always holds the frame its name says: chunk files lost or cut
// short before the index was built, chunk files swapped, index entries
// damaged or deleted and blocks moved inside a file rewritten in place
// never hand one frame's name to another frame's pixels.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/mount_fixture.h"
#include "support/subprocess.h"
#include "support/whole_reads.h"
#include "support/tool_runner.h"

namespace {

constexpr size_t KRXI_COPY = 52;   // the header copy before the XREF block
constexpr size_t XREF_HEADER = 24;
constexpr size_t XREF_ENTRY = 12;

using frame_identity_test = mount_test;

// Nine frames round robin in clip.KRX (0, 3, 6), clip.K00 (1, 4, 7) and
// clip.K01 (2, 5, 8), all of one size.
krx_recording_plan clip(uint32_t frames = 9, int chunk_files = 2) {
    krx_recording_plan plan;
    plan.path = "clip.KRX";
    plan.frame_count = frames;
    plan.width = 32;
    plan.height = 16;
    plan.chunk_files = chunk_files;
    return plan;
}

std::string frame_path(uint32_t n) {
    char name[64];
    snprintf(name, sizeof name, "clip.KRX/clip_%06u.dng", n);
    return name;
}

// Every frame of 0 .. listed-1 reads as the plan's frame of that number,
// except the lost ones, which are errors.
void expect_frames(const mounted_fs& fs, const krx_recording_plan& plan, uint32_t listed,
                   const std::vector<uint32_t>& lost, const std::string& what) {
    auto names = fs.list("clip.KRX");
    ASSERT_TRUE(names) << what;
    EXPECT_EQ(names->size(), listed + 2u) << what << ": frames, log and preview";
    for (uint32_t i = 0; i < listed; i++) {
        read_result r = read_through(fs.mnt(frame_path(i)));
        if (std::find(lost.begin(), lost.end(), i) != lost.end()) {
            EXPECT_EQ(r.error, EIO) << what << ": frame " << i << " is lost";
            continue;
        }
        EXPECT_EQ(r.error, 0) << what << ": frame " << i;
        EXPECT_EQ(pixels(r.bytes), frame_samples(plan, i)) << what << ": frame " << i << " is its own";
    }
}

// Offsets of the VIDF blocks of a file.
std::vector<size_t> vidf_offsets(const std::string& bytes) {
    std::vector<size_t> at;
    for (size_t p = bytes.find("VIDF"); p != std::string::npos; p = bytes.find("VIDF", p + 4)) at.push_back(p);
    return at;
}

uint32_t u32_at(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void put_u32(std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// What the kernel and our own cache may still believe lasts a second.
void let_caches_expire() { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); }

struct lost_case {
    const char* what;
    std::function<void(mounted_fs&)> damage;
    uint32_t listed;  // frames named: up to the last recorded number found
    std::vector<uint32_t> lost;
};

TEST_F(frame_identity_test, a_chunk_file_lost_before_indexing_leaves_its_frames_lost_and_the_others_their_names) {
    const krx_recording_plan plan = clip();
    const lost_case cases[] = {
        {"clip.K00 gone", [](mounted_fs& f) { unlink(f.src("clip.K00").c_str()); }, 9, {1, 4, 7}},
        {"clip.K01 gone", [](mounted_fs& f) { unlink(f.src("clip.K01").c_str()); }, 8, {2, 5}},
        {"clip.K00 cut inside frame 4",
         [](mounted_fs& f) {
             const std::string bytes = read_text_file(f.src("clip.K00"));
             truncate(f.src("clip.K00").c_str(), off_t(vidf_offsets(bytes).at(1) + 40));
         },
         9, {4, 7}},
    };
    for (const lost_case& c : cases) {
        ASSERT_TRUE(fs.write_recording(plan)) << c.what;
        unlink(fs.src("clip.IDX").c_str());
        c.damage(fs);
        ASSERT_TRUE(fs.mount()) << c.what;
        expect_frames(fs, plan, c.listed, c.lost, c.what);
        ASSERT_TRUE(fs.unmount()) << c.what;
    }
}

TEST_F(frame_identity_test, with_clip_K00_gone_after_indexing_the_frames_of_clip_K01_are_read) {
    const krx_recording_plan plan = clip();
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    ASSERT_EQ(fs.list("clip.KRX")->size(), 9u + 2u);  // the index is saved
    ASSERT_EQ(unlink(fs.src("clip.K00").c_str()), 0);
    let_caches_expire();
    expect_frames(fs, plan, 9, {1, 4, 7}, "clip.K00 gone");
}

// The saved index file: the header copy, then the XREF block.
struct index_damage {
    const char* what;
    std::function<void(std::string& index, const std::string& main_file)> edit;
};

TEST_F(frame_identity_test, a_saved_index_that_names_the_wrong_blocks_is_built_anew) {
    const krx_recording_plan plan = clip(6, 0);  // one file: frames at rising offsets
    const index_damage cases[] = {
        {"an entry of frame 2 deleted",
         [](std::string& idx, const std::string& main) {
             const size_t frame2 = vidf_offsets(main).at(2);
             const size_t entries = KRXI_COPY + XREF_HEADER;
             for (size_t e = entries; e + XREF_ENTRY <= idx.size(); e += XREF_ENTRY) {
                 if (u32_at(idx, e + 4) != frame2) continue;
                 idx.erase(e, XREF_ENTRY);
                 put_u32(idx, KRXI_COPY + 4, u32_at(idx, KRXI_COPY + 4) - uint32_t(XREF_ENTRY));
                 put_u32(idx, KRXI_COPY + 20, u32_at(idx, KRXI_COPY + 20) - 1);
                 return;
             }
         }},
        {"the entry of frame 1 points at frame 2",
         [](std::string& idx, const std::string& main) {
             const std::vector<size_t> v = vidf_offsets(main);
             for (size_t e = KRXI_COPY + XREF_HEADER; e + XREF_ENTRY <= idx.size(); e += XREF_ENTRY)
                 if (u32_at(idx, e + 4) == v.at(1)) put_u32(idx, e + 4, uint32_t(v.at(2)));
         }},
        {"the entries of frames 3 and 4 exchanged",
         [](std::string& idx, const std::string& main) {
             const std::vector<size_t> v = vidf_offsets(main);
             for (size_t e = KRXI_COPY + XREF_HEADER; e + XREF_ENTRY <= idx.size(); e += XREF_ENTRY) {
                 const uint32_t at = u32_at(idx, e + 4);
                 if (at == v.at(3)) put_u32(idx, e + 4, uint32_t(v.at(4)));
                 else if (at == v.at(4)) put_u32(idx, e + 4, uint32_t(v.at(3)));
             }
         }},
    };
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    for (const index_damage& c : cases) {
        ASSERT_EQ(fs.list("clip.KRX")->size(), 6u + 2u) << c.what;  // a sound index is saved
        std::string idx = read_text_file(fs.src("clip.IDX"));
        c.edit(idx, read_text_file(fs.src("clip.KRX")));
        ASSERT_NE(idx, read_text_file(fs.src("clip.IDX"))) << c.what;
        ASSERT_TRUE(write_bytes(fs.src("clip.IDX"), idx.data(), idx.size())) << c.what;
        let_caches_expire();
        expect_frames(fs, plan, 6, {}, c.what);
    }
}

TEST_F(frame_identity_test, swapped_chunk_files_of_one_size_keep_every_frame_its_name) {
    const krx_recording_plan plan = clip(6, 2);
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    ASSERT_EQ(fs.list("clip.KRX")->size(), 6u + 2u);
    struct stat k00, k01;
    ASSERT_EQ(stat(fs.src("clip.K00").c_str(), &k00), 0);
    ASSERT_EQ(stat(fs.src("clip.K01").c_str(), &k01), 0);
    ASSERT_EQ(k00.st_size, k01.st_size);
    // mv keeps the files' times: both stay older than the index.
    ASSERT_EQ(rename(fs.src("clip.K00").c_str(), fs.src("swap").c_str()), 0);
    ASSERT_EQ(rename(fs.src("clip.K01").c_str(), fs.src("clip.K00").c_str()), 0);
    ASSERT_EQ(rename(fs.src("swap").c_str(), fs.src("clip.K01").c_str()), 0);
    let_caches_expire();
    expect_frames(fs, plan, 6, {}, "K00 and K01 swapped");
}

TEST_F(frame_identity_test, blocks_moved_in_a_file_rewritten_in_place_with_its_old_time_are_found_again) {
    const krx_recording_plan plan = clip(6, 0);
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    ASSERT_EQ(read_through(fs.mnt(frame_path(5))).error, 0);  // indexed; frames 1 and 2 not rendered yet
    struct stat before;
    ASSERT_EQ(stat(fs.src("clip.KRX").c_str(), &before), 0);
    // Frames 1 and 2 exchange their places; size, inode and time stay.
    std::string bytes = read_text_file(fs.src("clip.KRX"));
    const std::vector<size_t> v = vidf_offsets(bytes);
    const size_t length = v.at(2) - v.at(1);
    ASSERT_EQ(v.at(3) - v.at(2), length);
    std::string moved = bytes.substr(v.at(2), length) + bytes.substr(v.at(1), length);
    int fd = open(fs.src("clip.KRX").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, moved.data(), moved.size(), off_t(v.at(1))), ssize_t(moved.size()));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    EXPECT_EQ(futimens(fd, times), 0);
    close(fd);
    for (uint32_t i : {1u, 2u}) {
        read_result r = read_through(fs.mnt(frame_path(i)));
        EXPECT_EQ(r.error, 0) << i;
        EXPECT_EQ(pixels(r.bytes), frame_samples(plan, i)) << "frame " << i << " is its own";
    }
    EXPECT_NE(fs.stderr_text().find("is not where the index says; the recording is indexed anew"), std::string::npos);
    let_caches_expire();
    expect_frames(fs, plan, 6, {}, "after the rewrite");
}

}  // namespace
