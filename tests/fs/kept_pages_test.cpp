// When an open may keep the kernel's pages of a generated file: from the
// second open on, while neither the recording's files, nor the settings the
// file depends on, nor the handles that served it say otherwise; and when
// an open must read past them because an open of another version is open.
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
        release_recordings();
        saved = krxfs_config;
    }
    void TearDown() override {
        EXPECT_EQ(open_page_tickets(), 0u) << "every open was released";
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
    // An open of the file as it is now, released at once.
    bool keeps(const std::string& path, generated_kind kind) const {
        page_decision d = open_now(path, kind);
        close_pages(d.ticket);
        return d.keep_cache;
    }
    page_decision open_now(const std::string& path, generated_kind kind) const {
        return open_pages(path, generated(kind), open_recording(recording), take_settings_snapshot());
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
    for (int i = 0; i < 2; i++) {
        page_decision d = open_pages("/notes.txt", where, open_recording(recording), take_settings_snapshot());
        EXPECT_FALSE(d.keep_cache);
        EXPECT_FALSE(d.direct_io);
        EXPECT_FALSE(d.ticket);
    }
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

// An open made before the settings changed keeps reading its version: a
// new open meanwhile reads past the kernel's pages, and the reads of the
// older open make the next open drop them again.
TEST_F(kept_pages_test, opens_of_two_versions_never_share_pages) {
    page_decision old_open = open_now(frame, generated_kind::frame);
    EXPECT_FALSE(old_open.direct_io);
    page_decision early = open_now(frame, generated_kind::frame);
    EXPECT_FALSE(early.keep_cache) << "the first open may not have dropped the pages yet";
    close_pages(early.ticket);
    note_pages_served(*old_open.ticket);  // it reads: the kernel has dropped them
    page_decision same = open_now(frame, generated_kind::frame);
    EXPECT_TRUE(same.keep_cache) << "one version: the pages are shared";
    EXPECT_FALSE(same.direct_io);
    close_pages(same.ticket);

    ASSERT_TRUE(store_setting("fps", saved.fps == 30 ? 24 : 30));
    page_decision new_open = open_now(frame, generated_kind::frame);
    EXPECT_FALSE(new_open.keep_cache);
    EXPECT_TRUE(new_open.direct_io) << "the older open is still open";
    note_pages_served(*new_open.ticket);
    note_pages_served(*old_open.ticket);  // its bytes may be in the kernel's pages now
    close_pages(old_open.ticket);
    close_pages(new_open.ticket);

    page_decision after = open_now(frame, generated_kind::frame);
    EXPECT_FALSE(after.keep_cache) << "the older open's pages are dropped";
    EXPECT_FALSE(after.direct_io);
    close_pages(after.ticket);
    EXPECT_TRUE(keeps(frame, generated_kind::frame));
}

}  // namespace
