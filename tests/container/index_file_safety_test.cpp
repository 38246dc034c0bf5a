// The index file beside a recording is written and read safely: never
// through a planted link, with its own mode whatever the umask, and special
// files beside a recording (FIFOs, devices) never block a reader.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "container/frame_index.h"
#include "container/recording_dir.h"

namespace {

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

krx_recording_plan small_plan(const recording_dir& dir) {
    krx_recording_plan s = dir.plan("clip.KRX");
    s.frame_count = 3;
    s.width = 8;
    s.height = 4;
    return s;
}

// A hang is a failure, not a wait for the test's time limit.
struct hang_guard {
    hang_guard() { alarm(20); }
    ~hang_guard() { alarm(0); }
};

TEST(index_file_safety, mode_is_0644_whatever_the_umask) {
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077), mode_t(0777)}) {
        recording_dir dir;
        krx_recording_plan s = small_plan(dir);
        ASSERT_TRUE(write_recording(s));
        mode_t old = umask(mask);
        std::unique_ptr<frame_index> index = get_index(s.path);
        umask(old);
        ASSERT_TRUE(index);
        struct stat st;
        ASSERT_EQ(lstat(index_file_name(s.path).c_str(), &st), 0) << std::oct << mask;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "umask " << std::oct << mask;
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"clip.KRX", "clip.IDX"})) << "no file left behind";
    }
}

TEST(index_file_safety, a_planted_link_is_replaced_never_written_through) {
    recording_dir dir, elsewhere;
    krx_recording_plan s = small_plan(dir);
    ASSERT_TRUE(write_recording(s));
    const std::string target = elsewhere.file("precious");
    ASSERT_TRUE(write_file(target, {'k', 'e', 'e', 'p'}));
    // A link to a file outside, and a dangling one whose target must not be
    // created.
    for (const std::string& link_target : {target, elsewhere.file("created")}) {
        unlink(index_file_name(s.path).c_str());
        ASSERT_EQ(symlink(link_target.c_str(), index_file_name(s.path).c_str()), 0);
        testing::internal::CaptureStderr();
        std::unique_ptr<frame_index> index = get_index(s.path);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(index);
        EXPECT_EQ(count_video_frames(s.path), 3u);
        struct stat st;
        ASSERT_EQ(lstat(index_file_name(s.path).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced by the index";
        EXPECT_EQ(read_file(target), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
        EXPECT_FALSE(file_exists(elsewhere.file("created")));
    }
}

TEST(index_file_safety, special_files_beside_a_recording_never_block) {
    hang_guard guard;
    struct special_case {
        const char* name;  // replaced by a FIFO
        int chunks;        // files of the recording then
        const char* message;
    } cases[] = {
        {"clip.IDX", 3, "load_index: '$': not a regular file\n"},
        {"clip.K01", 2, "load_chunks: '$': not a regular file; the recording ends before it\n"},
        {"clip.KRX", 0, "load_chunks: '$': not a regular file\n"},
    };
    for (const special_case& c : cases) {
        recording_dir dir;
        krx_recording_plan s = small_plan(dir);
        s.chunk_files = 2;
        ASSERT_TRUE(write_recording(s));
        const std::string special = dir.file(c.name);
        unlink(special.c_str());
        ASSERT_EQ(mkfifo(special.c_str(), 0666), 0);
        std::string message = c.message;
        message.replace(message.find('$'), 1, special);

        testing::internal::CaptureStderr();
        std::unique_ptr<chunk_list> chunks = load_chunks(s.path);
        uint32_t frames = count_video_frames(s.path);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(chunks ? chunks->count() : 0, c.chunks) << c.name;
        EXPECT_NE(err.find(message), std::string::npos) << c.name << ": " << err;
        // The index of a FIFO-named index file is rebuilt beside it; a
        // FIFO chunk file ends the recording; a FIFO recording has nothing.
        const uint32_t expected = c.chunks == 3 ? 3 : 0;
        if (c.chunks == 2) {
            EXPECT_LT(frames, 3u);
        } else {
            EXPECT_EQ(frames, expected) << c.name;
        }
    }
}

}  // namespace
