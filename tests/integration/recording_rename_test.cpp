// Renaming a recording directory renames the whole recording: main file,
// chunk files, index file and companion directory move together, or none
// of them does.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/mount_fixture.h"
#include "support/subprocess.h"

namespace {

// Because lstat does not follow links, a symbolic link counts as existing even when its target is
// gone.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The files of a recording of stem `stem` in src/ (relative), that exist.
std::vector<std::string> recording_files(const mounted_fs& fs, const std::string& stem, const char* main_ext = "KRX",
                                         const char* chunk_prefix = "K") {
    std::vector<std::string> found;
    // Only the upper-case extension is dropped from the index name: take.KRX has take.IDX, but
    // take.krx has take.krx.IDX.
    const std::string index = std::string(main_ext) == "KRX" ? stem + ".IDX" : stem + "." + main_ext + ".IDX";
    std::vector<std::string> names = {stem + "." + main_ext, index, stem + ".KRD", stem + ".KRD/notes.txt"};
    // The recordings here have two chunk files, 00 and 01. Looking for 02 as well makes a stray
    // third one change the count. Results keep the order of names, which the lost-chunk test
    // compares exactly.
    for (int n = 0; n < 3; n++) {
        char chunk[8];
        std::snprintf(chunk, sizeof chunk, ".%s%02d", chunk_prefix, n);
        names.push_back(stem + chunk);
    }
    for (const std::string& n : names)
        if (exists(fs.src(n))) found.push_back(n);
    return found;
}

// Each test starts from a mounted recording with all six of its files on disk, so a count of 6
// under one stem means that the whole recording is there.
class recording_rename_test : public mount_test {
protected:
    void SetUp() override {
        mount_test::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // steps below would run with no usable mount.
        if (IsSkipped()) return;
        krx_recording_plan plan;
        plan.path = "take.KRX";
        plan.frame_count = 6;
        // With two chunk files the six frames are spread over three files, and take.K01 holds
        // frames 2 and 5. Reading frame 5 therefore shows whether the last chunk file is found
        // under its new name.
        plan.chunk_files = 2;
        ASSERT_TRUE(fs.write_recording(plan));
        ASSERT_TRUE(fs.write_source_file("take.KRD/notes.txt", "notes"));
        // Its only use is to create the directory sub, which later renames move the recording
        // into.
        ASSERT_TRUE(fs.write_source_file("sub/.keep", ""));
        ASSERT_TRUE(fs.mount());
        last_frame = fs.read_file("take.KRX/take_000005.dng").value_or("");  // builds the index too
        ASSERT_FALSE(last_frame.empty());
        ASSERT_EQ(recording_files(fs, "take").size(), 6u);  // main, IDX, KRD, notes, K00, K01
    }
    // Frame 5 as read before any rename, the reference for the reads that follow.
    std::string last_frame;
};

struct moved_case {
    const char* to;        // below the mount
    const char* stem;      // below src/
    const char* main_ext;  // of the renamed main file
    const char* chunk_prefix;
};

// The cases form a chain: each renames what the one before left behind, from take.KRX to
// take2.KRX, then into sub, then to the lower-case extension. Their order matters, and a failed
// rename ends the test.
TEST_F(recording_rename_test, every_file_of_the_recording_follows_the_new_name) {
    const moved_case cases[] = {
        {"take2.KRX", "take2", "KRX", "K"},
        {"sub/take2.KRX", "sub/take2", "KRX", "K"},
        {"sub/take2.krx", "sub/take2", "krx", "k"},  // only the case changes: so does the index's name
    };
    std::string from = "take.KRX";
    std::string from_stem = "take";
    for (const moved_case& c : cases) {
        ASSERT_EQ(rename(fs.mnt(from).c_str(), fs.mnt(c.to).c_str()), 0) << c.to << ": " << std::strerror(errno);
        EXPECT_FALSE(exists(fs.src(from_stem + ".KRX"))) << c.to;
        EXPECT_FALSE(exists(fs.src(from_stem + ".K00"))) << c.to;
        EXPECT_EQ(recording_files(fs, c.stem, c.main_ext, c.chunk_prefix).size(), 6u) << c.to;
        const std::string dir = c.to;
        // For "sub/take2.krx" this gives "take2.krx" and then the stem "take2". Without a slash
        // rfind returns npos, and adding 1 wraps to 0, which keeps the whole name.
        const std::string name = dir.substr(dir.rfind('/') + 1);
        const std::string stem = name.substr(0, name.find('.'));
        auto listing = fs.list(dir);
        ASSERT_TRUE(listing) << c.to;
        EXPECT_EQ(listing->back(), "notes.txt") << c.to;
        EXPECT_EQ(std::count(listing->begin(), listing->end(), stem + "_000005.dng"), 1) << c.to;
        // The same pixels; the header names the new reel.
        const std::string frame = fs.read_file(dir + "/" + stem + "_000005.dng").value_or("");
        EXPECT_EQ(frame.size(), last_frame.size()) << c.to;
        // The comparison starts at byte 65536, past the header, because the reel name in the
        // header changes with the recording.
        EXPECT_TRUE(frame.compare(65536, std::string::npos, last_frame, 65536) == 0) << c.to;
        from = c.to;
        from_stem = c.stem;
    }
}

// One rename that must fail with the given errno and leave both the recording and the file in the
// way as they were.
struct refused_case {
    const char* what;
    const char* in_the_way;  // a file below src/ that takes a target name; null: none
    const char* to;
    int error;
};

TEST_F(recording_rename_test, nothing_moves_when_a_target_name_is_taken_or_would_not_be_a_recording) {
    const refused_case cases[] = {
        {"a hidden companion directory", "take2.KRD/other.txt", "take2.KRX", EEXIST},
        {"a loose chunk file", "take3.K01", "take3.KRX", EEXIST},
        {"an index file", "take4.IDX", "take4.KRX", EEXIST},
        {"a name without the extension", nullptr, "take5", EINVAL},
    };
    // The files in the way stay in place from case to case. Each case aims at a stem of its own,
    // take2 to take5, so that none is refused because of an earlier one.
    for (const refused_case& c : cases) {
        if (c.in_the_way) {
            ASSERT_TRUE(fs.write_source_file(c.in_the_way, "mine"));
        }
        errno = 0;
        EXPECT_EQ(rename(fs.mnt("take.KRX").c_str(), fs.mnt(c.to).c_str()), -1) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
        EXPECT_EQ(recording_files(fs, "take").size(), 6u) << c.what;
        if (c.in_the_way) {
            EXPECT_EQ(read_text_file(fs.src(c.in_the_way)), "mine") << c.what;
        }
    }
    // Here the whole frame is compared, header included, since the recording has kept its name.
    EXPECT_TRUE(fs.read_file("take.KRX/take_000005.dng") == std::optional<std::string>(last_frame));
}

TEST_F(recording_rename_test, a_step_that_fails_puts_back_the_files_already_moved) {
    const std::string stuck = fs.src("take.K01");
    // An immutable file cannot be renamed even by root, which makes one step of the move fail with
    // EPERM. Setting the flag needs privileges and a file system that supports it, hence the skip.
    if (run_process({"chattr", "+i", stuck}).status != 0) GTEST_SKIP() << "no immutable files here";
    errno = 0;
    const int result = rename(fs.mnt("take.KRX").c_str(), fs.mnt("take2.KRX").c_str());
    // The error is saved at once because running chattr may change errno.
    const int error = errno;
    // The flag is cleared before anything is checked, so a failed expectation does not leave
    // behind a file that cannot be deleted.
    run_process({"chattr", "-i", stuck});
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EPERM);
    EXPECT_EQ(recording_files(fs, "take").size(), 6u);
    EXPECT_EQ(recording_files(fs, "take2"), std::vector<std::string>{});
    EXPECT_TRUE(fs.read_file("take.KRX/take_000005.dng") == std::optional<std::string>(last_frame));
}

TEST_F(recording_rename_test, a_recording_with_a_lost_chunk_file_moves_every_file_it_still_has) {
    // take.K00 is lost; take.K01 (frames 2 and 5) is still part of the take.
    ASSERT_EQ(unlink(fs.src("take.K00").c_str()), 0);
    process_result r = run_process({"mv", fs.mnt("take.KRX"), fs.mnt("gap.KRX")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(recording_files(fs, "take"), std::vector<std::string>{});
    // The chunk keeps its number: K01 stays K01 and does not move up into the gap left by K00.
    EXPECT_EQ(recording_files(fs, "gap"),
              (std::vector<std::string>{"gap.KRX", "gap.IDX", "gap.KRD", "gap.KRD/notes.txt", "gap.K01"}));
    const std::string frame = fs.read_file("gap.KRX/gap_000005.dng").value_or("");
    EXPECT_EQ(frame.size(), last_frame.size());
    EXPECT_TRUE(frame.compare(65536, std::string::npos, last_frame, 65536) == 0) << "read from gap.K01";
}

TEST_F(recording_rename_test, mv_renames_the_recording_folder) {
    process_result r = run_process({"mv", fs.mnt("take.KRX"), fs.mnt("sub/renamed.KRX")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(recording_files(fs, "sub/renamed").size(), 6u);
    // The notes are read through the mount, inside the recording's directory, although on disk
    // they lie in the companion directory renamed.KRD.
    EXPECT_EQ(fs.read_file("sub/renamed.KRX/notes.txt"), std::optional<std::string>("notes"));
}

}  // namespace
