// The mount fixture itself: mounts, serves the source tree, and leaves
// nothing mounted behind.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/mount_fixture.h"

TEST_F(mount_test, mounts_serves_and_unmounts) {
    ASSERT_TRUE(fs.write_source_file("hello.txt", "hello\n"));
    ASSERT_TRUE(fs.mount());
    EXPECT_TRUE(fs.is_mounted());
    EXPECT_EQ(fs.read_file("hello.txt"), std::optional<std::string>("hello\n"));
    EXPECT_TRUE(fs.unmount());
    EXPECT_FALSE(fs.is_mounted());
    EXPECT_NE(fs.stderr_text().find("krxfs_getattr: '/hello.txt'"), std::string::npos);
}

// The mount table names the source directory and the file-system type, as
// df, findmnt and umount show them.
TEST_F(mount_test, mount_table_names_the_source_and_the_type) {
    ASSERT_TRUE(fs.mount());
    std::ifstream mounts("/proc/self/mounts");
    std::string line, found;
    while (std::getline(mounts, line))
        if (line.find(" " + fs.mnt() + " ") != std::string::npos) found = line;
    EXPECT_EQ(found.rfind(fs.src() + " " + fs.mnt() + " fuse.krxfs ", 0), 0u) << found;
}
