// The mount fixture itself: mounts, serves the source tree, and leaves
// nothing mounted behind.
#include <sys/stat.h>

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
