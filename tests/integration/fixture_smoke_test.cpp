// The mount fixture itself: mounts, serves the source tree, and leaves
// nothing mounted behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

// With allow_other, another user gets only what the modes and owners of the
// real files allow, although the file system runs as root.
TEST_F(mount_test, allow_other_checks_each_users_rights) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(fs.write_source_file("private.txt", "secret\n"));
    ASSERT_TRUE(fs.write_source_file("public.txt", "hello\n"));
    ASSERT_EQ(0, chmod(fs.src("private.txt").c_str(), 0600));
    ASSERT_EQ(0, chmod(fs.root().c_str(), 0755));  // let the other user reach the mount point
    ASSERT_TRUE(fs.mount({"-o", "allow_other"}));
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    EXPECT_EQ(0, std::system((as_nobody + "cat '" + fs.mnt("public.txt") + "' >/dev/null 2>&1").c_str()));
    EXPECT_NE(0, std::system((as_nobody + "cat '" + fs.mnt("private.txt") + "' >/dev/null 2>&1").c_str()));
    EXPECT_NE(0, std::system((as_nobody + "sh -c 'echo x >> " + fs.mnt("public.txt") + "' 2>/dev/null").c_str()));
    EXPECT_EQ(fs.read_file("private.txt"), std::optional<std::string>("secret\n"));  // the owner still reads it
}
