// When an open may keep the kernel's pages of a generated file: from the
// second open on, while neither the recording's files, nor the settings the
// file depends on, nor the handles that served it say otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "container/frame_index.h"
#include "container/recording.h"
#include "fs/kept_pages.h"
#include "settings/krxfs_config.h"
#include "settings/settings_table.h"
#include "support/temp_tree.h"

namespace {

class kept_pages_test : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir("/tmp/krxfs-kept-pages-XXXXXX");
        ASSERT_FALSE(dir.empty());
        recording = dir + "/clip.KRX";
        touch(recording, 100);
        release_kept_pages();
        release_recordings();
        saved = krxfs_config;
    }
    void TearDown() override {
        release_kept_pages();
        release_recordings();
        store_setting("fps", saved.fps);
        store_setting("deflicker", saved.deflicker);
        remove_tree(dir);
    }
    static void touch(const std::string& path, time_t modified) {
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        struct timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    resolved_path generated(generated_kind kind) const {
        resolved_path where;
        where.kind = path_kind::generated;
        where.generated = kind;
        where.recording = recording;
        return where;
    }
    bool keeps(const std::string& path, generated_kind kind, uint64_t* ticket = nullptr) const {
        uint64_t unused;
        return open_keeps_pages(path, generated(kind), ticket ? ticket : &unused);
    }

    std::string dir, recording;
    krxfs_config_t saved;
};

const char* const frame = "/clip.KRX/clip_000003.dng";
const char* const audio = "/clip.KRX/clip.wav";

TEST_F(kept_pages_test, first_open_drops_later_ones_keep) {
    EXPECT_FALSE(keeps(frame, generated_kind::frame));
    EXPECT_TRUE(keeps(frame, generated_kind::frame));
    EXPECT_TRUE(keeps(frame, generated_kind::frame));
    EXPECT_FALSE(keeps("/clip.KRX/clip_000004.dng", generated_kind::frame));  // each path for itself
}

TEST_F(kept_pages_test, real_files_never_keep_by_us) {
    resolved_path where;
    where.kind = path_kind::plain;
    where.real = recording;
    uint64_t ticket = 1;
    EXPECT_FALSE(open_keeps_pages("/notes.txt", where, &ticket));
    EXPECT_FALSE(open_keeps_pages("/notes.txt", where, &ticket));
    EXPECT_EQ(ticket, 0u);
}

TEST_F(kept_pages_test, frame_settings_drop_frames_only) {
    keeps(frame, generated_kind::frame);
    keeps(audio, generated_kind::audio);
    ASSERT_TRUE(store_setting("deflicker", saved.deflicker == 3000 ? 2000 : 3000));
    EXPECT_FALSE(keeps(frame, generated_kind::frame));
    EXPECT_TRUE(keeps(frame, generated_kind::frame));
    EXPECT_TRUE(keeps(audio, generated_kind::audio));
    // Storing the value a setting has is no change.
    ASSERT_TRUE(store_setting("deflicker", krxfs_config.deflicker));
    EXPECT_TRUE(keeps(frame, generated_kind::frame));
}

// Every file the recording is made of counts: the main file, a chunk file
// that appears or changes, the index file.
TEST_F(kept_pages_test, changed_recording_files_drop_every_kind) {
    const std::string files[] = {recording, dir + "/clip.K00", dir + "/clip.K00", index_file_name(recording)};
    time_t modified = 200;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        keeps(frame, generated_kind::frame);
        keeps(audio, generated_kind::audio);
        ASSERT_TRUE(keeps(frame, generated_kind::frame));
        touch(file, modified++);
        EXPECT_FALSE(keeps(frame, generated_kind::frame));
        EXPECT_FALSE(keeps(audio, generated_kind::audio));
        EXPECT_TRUE(keeps(frame, generated_kind::frame));
    }
}

// A handle opened before the pages were dropped may still serve the old
// bytes into the kernel's cache: the open after that must drop them again.
TEST_F(kept_pages_test, reads_through_an_older_handle_drop_again) {
    uint64_t old_handle = 0, new_handle = 0;
    keeps(frame, generated_kind::frame, &old_handle);
    ASSERT_TRUE(store_setting("fps", saved.fps == 30 ? 24 : 30));
    ASSERT_FALSE(keeps(frame, generated_kind::frame, &new_handle));
    note_pages_served(frame, new_handle);
    EXPECT_TRUE(keeps(frame, generated_kind::frame));
    note_pages_served(frame, old_handle);
    EXPECT_FALSE(keeps(frame, generated_kind::frame));
    EXPECT_TRUE(keeps(frame, generated_kind::frame));
}

}  // namespace
