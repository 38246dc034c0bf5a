// Every operation prints one line before it runs, in a fixed format.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <regex>

#include "support/mount_fixture.h"

namespace {

// Runs one operation of each kind through the mount and then searches the program's error output
// for the matching lines. The calls build on each other: the file is created, written, cut,
// renamed and given a new owner under its new name. Values that vary from run to run are matched
// as eight hexadecimal digits, the fixed ones literally.
TEST_F(mount_test, each_operation_prints_its_line) {
    krx_recording_plan plan;
    plan.path = "clip07.KRX";
    plan.frame_count = 2;
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.write_source_file("clip07.KRD/.keep", ""));
    ASSERT_TRUE(fs.mount());

    fs.list("clip07.KRX");
    fs.read_file("clip07.KRX/clip07_000000.dng");
    int fd = open(fs.mnt("clip07.KRX/n.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
    ASSERT_EQ(truncate(fs.mnt("clip07.KRX/n.txt").c_str(), 1), 0);
    ASSERT_EQ(rename(fs.mnt("clip07.KRX/n.txt").c_str(), fs.mnt("clip07.KRX/m.txt").c_str()), 0);
    ASSERT_EQ(chown(fs.mnt("clip07.KRX/m.txt").c_str(), 4321, 4322), 0);
    ASSERT_EQ(mkdir(fs.mnt("clip07.KRX/d").c_str(), 0755), 0);
    ASSERT_EQ(rmdir(fs.mnt("clip07.KRX/d").c_str()), 0);
    struct statvfs vfs;
    ASSERT_EQ(statvfs(fs.mnt().c_str(), &vfs), 0);
    // The kernel sends the release of a closed file without making close wait for it. Unmounting
    // before the log is read gives these late lines time to arrive.
    ASSERT_TRUE(fs.unmount());

    const std::string log = fs.stderr_text();
    const std::string hex = "0x[0-9A-F]{8}";
    // Fixed numbers are the arguments from above in hexadecimal: 0x81A4 is a regular file (0x8000)
    // with mode 0644, 0x1ED is 0755, and 0x10E1 is user 4321.
    const std::vector<std::string> formats = {
        "krxfs_getattr: '/clip07.KRX' " + hex,
        "krxfs_readdir: '/clip07.KRX' " + hex + " " + hex + " 0x00000000 " + hex,
        "krxfs_open: '/clip07.KRX/clip07_000000.dng' " + hex,
        "krxfs_read: '/clip07.KRX/clip07_000000.dng' " + hex + " " + hex + " 0x00000000 " + hex,
        "krxfs_release: '/clip07.KRX/clip07_000000.dng' " + hex,
        "krxfs_create: '/clip07.KRX/n.txt' 0x000081A4 " + hex,
        "krxfs_write: '/clip07.KRX/n.txt' " + hex + " 0x00000003 0x00000000 " + hex,
        "krxfs_fsync: '/clip07.KRX/n.txt' 0x00000000 " + hex,
        "krxfs_truncate: '/clip07.KRX/n.txt' 0x00000001",
        "krxfs_rename: '/clip07.KRX/n.txt' '/clip07.KRX/m.txt'",
        "krxfs_chown: '/clip07.KRX/m.txt' 0x000010E1 0x000010E2",
        "krxfs_mkdir: '/clip07.KRX/d' 0x000001ED",
        "krxfs_rmdir: '/clip07.KRX/d'",
        "krxfs_statfs: '/' " + hex,
    };
    // The line breaks around the format make it match a whole line, so extra text before or after
    // it counts as a failure.
    for (const std::string& format : formats)
        EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)" + format + "\n"))) << format;
}

}  // namespace
