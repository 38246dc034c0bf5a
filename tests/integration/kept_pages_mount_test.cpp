// The kernel keeps the pages of a generated file between opens exactly
// while its bytes cannot have changed: a second open of an unchanged frame
// is served from the kernel's cache without a read reaching the file
// system; a settings change or a changed recording makes the next open
// read (and render) again, and the bytes show the change.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/loopback.h"
#include "support/mount_fixture.h"

namespace {

const char* const frame = "clip.KRX/clip_000001.dng";

krx_recording_plan clip() {
    krx_recording_plan plan;
    plan.path = "clip.KRX";
    plan.frame_count = 3;
    plan.audio = true;
    return plan;
}

// Reads that reached the file system for a virtual path, by its log lines.
size_t reads_of(const mounted_fs& fs, const std::string& virtual_path) {
    const std::string needle = "krxfs_read: '" + virtual_path + "'";
    const std::string log = fs.stderr_text();
    size_t count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) count++;
    return count;
}

void set_value(const mounted_fs& fs, const std::string& query) {
    ASSERT_NE(http_get_local(fs.port(), "/set_value?" + query).find("\"success\": true"), std::string::npos)
        << query;
}

TEST_F(mount_test, unchanged_frame_is_served_from_the_kernels_pages) {
    ASSERT_TRUE(fs.write_recording(clip()));
    ASSERT_TRUE(fs.mount());
    const std::string path = std::string("/") + frame;

    const std::optional<std::string> first = fs.read_file(frame);
    ASSERT_TRUE(first);
    const size_t reads = reads_of(fs, path);
    ASSERT_GT(reads, 0u);
    EXPECT_EQ(fs.read_file(frame), first);
    EXPECT_EQ(reads_of(fs, path), reads) << "a second open of an unchanged frame reached the file system";

    // A setting that changes the frame: the next open reads, renders and
    // shows it; the one after that is served from the kernel again.
    set_value(fs, "fps=30");
    const std::optional<std::string> changed = fs.read_file(frame);
    ASSERT_TRUE(changed);
    EXPECT_GT(reads_of(fs, path), reads);
    EXPECT_TRUE(*changed != *first) << "the frame does not show the new setting";
    const size_t after_change = reads_of(fs, path);
    EXPECT_EQ(fs.read_file(frame), changed);
    EXPECT_EQ(reads_of(fs, path), after_change);

    // Storing the value it already has changes nothing.
    set_value(fs, "fps=30");
    EXPECT_EQ(fs.read_file(frame), changed);
    EXPECT_EQ(reads_of(fs, path), after_change);
}

TEST_F(mount_test, changed_recording_files_drop_the_pages) {
    ASSERT_TRUE(fs.write_recording(clip()));
    ASSERT_TRUE(fs.mount());
    const std::string wav = "clip.KRX/clip.wav";
    time_t modified = 12345;
    for (const std::string& file : {std::string(frame), wav}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(fs.read_file(file));
        ASSERT_TRUE(fs.read_file(file));  // the index file exists from here on
        const size_t reads = reads_of(fs, "/" + file);
        ASSERT_TRUE(fs.read_file(file));
        ASSERT_EQ(reads_of(fs, "/" + file), reads);

        // A new modification time of the main file is a new recording, once
        // the mount looks at its files again (at most a second later).
        struct timespec times[2] = {{0, UTIME_OMIT}, {modified++, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, fs.src("clip.KRX").c_str(), times, 0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        ASSERT_TRUE(fs.read_file(file));
        EXPECT_GT(reads_of(fs, "/" + file), reads);
    }
}

// Memory-mapped readers keep working: the file is never opened for direct
// I/O, which would refuse shared mappings.
TEST_F(mount_test, frames_map_into_memory) {
    ASSERT_TRUE(fs.write_recording(clip()));
    ASSERT_TRUE(fs.mount());
    const std::optional<std::string> bytes = fs.read_file(frame);
    ASSERT_TRUE(bytes);
    for (int pass = 0; pass < 2; pass++) {
        const int fd = open(fs.mnt(frame).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        void* map = mmap(nullptr, bytes->size(), PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_NE(map, MAP_FAILED);
        EXPECT_EQ(std::string(static_cast<const char*>(map), bytes->size()), *bytes);
        munmap(map, bytes->size());
        close(fd);
    }
}

}  // namespace
