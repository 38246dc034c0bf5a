// The attribute cache keeps one record per recording, found without regard
// to letter case, and drops it when the recording's index file changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "container/recording.h"
#include "container/frame_index.h"
#include "fs/stat_cache.h"

namespace {

class stat_cache_test : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/krxfs-stat-cache-XXXXXX";
        dir = mkdtemp(pattern);
        recording = dir + "/clip07.KRX";
        release_recordings();
        set_recording_recheck_interval(std::chrono::milliseconds(1000));  // as in the mount
    }
    void TearDown() override {
        set_recording_recheck_interval(std::chrono::milliseconds(0));
        release_recordings();
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    void write_index(const char* content) {
        int fd = open(index_file_name(recording).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, content, strlen(content)), ssize_t(strlen(content)));
        close(fd);
    }
    std::string dir, recording;
};

struct stat record_of_size(off_t size) {
    struct stat st {};
    st.st_size = size;
    st.st_mode = S_IFREG | 0666;
    return st;
}

TEST_F(stat_cache_test, the_first_record_of_a_recording_stays) {
    write_index("index");
    EXPECT_FALSE(stat_cache_find(recording));
    stat_cache_add(recording, record_of_size(69632));
    stat_cache_add(recording, record_of_size(1));  // a present key keeps its record
    std::optional<struct stat> found = stat_cache_find(recording);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->st_size, 69632);
    // clip07.krx beside clip07.KRX is a recording of its own.
    EXPECT_FALSE(stat_cache_find(dir + "/clip07.krx"));
}

TEST_F(stat_cache_test, a_new_index_file_drops_the_record) {
    write_index("index");
    stat_cache_add(recording, record_of_size(69632));
    ASSERT_TRUE(stat_cache_find(recording));
    unlink(index_file_name(recording).c_str());
    write_index("a rebuilt, longer index");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the index is looked at once a second
    EXPECT_FALSE(stat_cache_find(recording));
    stat_cache_add(recording, record_of_size(4212736));
    ASSERT_TRUE(stat_cache_find(recording));
    EXPECT_EQ(stat_cache_find(recording)->st_size, 4212736);
}

}  // namespace
