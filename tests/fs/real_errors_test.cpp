// A failed operation answers the error the system gave for the real entry:
// a tool prints "Not a directory", "File name too long" or "No space left
// on device", never a made-up "No such file or directory".
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/fs_operations.h"
#include "settings/krxfs_config.h"
#include "support/temp_tree.h"
#include "vpath/paths.h"

namespace {

int fill(void*, const char*, const struct stat*, off_t) { return 0; }

int op_getattr(const std::string& p) {
    struct stat st;
    return krxfs_getattr(p.c_str(), &st);
}
// fill drops each entry and answers 0, which tells a FUSE listing that there is still room, so
// only the return code matters here.
int op_readdir(const std::string& p) { return krxfs_readdir(p.c_str(), nullptr, fill, 0, nullptr); }
int op_open(const std::string& p) {
    struct fuse_file_info fi {};
    fi.flags = O_RDONLY;
    const int rc = krxfs_open(p.c_str(), &fi);
    // A failed open leaves no handle to release, so the release depends on rc.
    if (rc == 0) krxfs_release(p.c_str(), &fi);
    return rc;
}
int op_create(const std::string& p) {
    struct fuse_file_info fi {};
    fi.flags = O_CREAT | O_WRONLY;
    const int rc = krxfs_create(p.c_str(), 0644, &fi);
    if (rc == 0) krxfs_release(p.c_str(), &fi);
    return rc;
}
// One byte through a handle of a new file.
int op_create_and_write(const std::string& p) {
    struct fuse_file_info fi {};
    fi.flags = O_CREAT | O_WRONLY;
    // A refusal by create is returned as it is: /ro/new gets its EROFS here, while /full/new gets
    // past this line and fails in the write.
    if (int rc = krxfs_create(p.c_str(), 0644, &fi)) return rc;
    const int rc = krxfs_write(p.c_str(), "x", 1, 0, &fi);
    krxfs_release(p.c_str(), &fi);
    return rc;
}
// With no handle, the write has to find its target by path, so ENOENT for /missing and EISDIR for
// /folder are answers of the write itself.
int op_write(const std::string& p) { return krxfs_write(p.c_str(), "x", 1, 0, nullptr); }
int op_mkdir(const std::string& p) { return krxfs_mkdir(p.c_str(), 0755); }
int op_rmdir(const std::string& p) { return krxfs_rmdir(p.c_str()); }
int op_unlink(const std::string& p) { return krxfs_unlink(p.c_str()); }
int op_truncate(const std::string& p) { return krxfs_truncate(p.c_str(), 0); }
int op_chmod(const std::string& p) { return krxfs_chmod(p.c_str(), 0600); }
// The new name stays in the same directory, so a rename below /ro can't fail for crossing file
// systems instead.
int op_rename(const std::string& p) { return krxfs_rename(p.c_str(), (p + ".moved").c_str()); }

struct errno_case {
    const char* operation;
    int (*run)(const std::string& path);
    std::string path;
    int error;  // 0: success (0 or a byte count)
};

class real_errors_test : public ::testing::Test {
protected:
    // A mount namespace of the test's own: the small file systems below
    // vanish with the process, whatever happens to it.
    static void SetUpTestSuite() {
        // A new namespace may still pass mounts on to the one it was copied from; making the whole
        // tree private stops that. Without the privilege for either call the flag stays false.
        private_mounts = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
    void SetUp() override {
        base = make_temp_dir("/tmp/krxfs-errors-XXXXXX");
        ASSERT_FALSE(base.empty());
        root = base + "/src";
        ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
        ASSERT_TRUE(put(root + "/plain.txt", "text"));
        ASSERT_EQ(mkdir((root + "/folder").c_str(), 0777), 0);
        // The link names itself: following it never ends and gives ELOOP, while looking at the
        // link alone succeeds.
        ASSERT_EQ(symlink("loop", (root + "/loop").c_str()), 0);
        // The path is a heap copy because TearDown frees it.
        krxfs_config.krx_path = strdup(root.c_str());
    }
    void TearDown() override {
        std::free(krxfs_config.krx_path);
        krxfs_config.krx_path = nullptr;
        // The mounts go before the tree is removed, since entries on a read-only one can't be
        // deleted. MNT_DETACH works even if something still holds the mount.
        for (const std::string& m : mounted) umount2(m.c_str(), MNT_DETACH);
        remove_tree(base);
    }
    static bool put(const std::string& path, const std::string& text) {
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0) return false;
        // A short write counts as failure, so a file that didn't fit isn't taken for a whole one.
        const bool whole = write(fd, text.data(), text.size()) == ssize_t(text.size());
        close(fd);
        return whole;
    }
    // A one-page file system at `name` below the source directory, its page
    // taken by a file; read-only when asked, after `kept` was written.
    bool small_file_system(const std::string& name, bool read_only) {
        const std::string dir = root + "/" + name;
        // Without a namespace of its own the test mounts nothing, so the machine's mounts stay as
        // they were.
        if (!private_mounts || mkdir(dir.c_str(), 0777) != 0) return false;
        // The inode limit leaves room for new files, so on the full file system a create succeeds
        // and only the data meets ENOSPC.
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k,nr_inodes=16") != 0) return false;
        // Noted before the steps that can still fail, so that TearDown unmounts it in either case.
        mounted.push_back(dir);
        if (!put(dir + "/kept", std::string(4096, 'k'))) return false;
        if (read_only && mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return false;
        return true;
    }
    static bool private_mounts;
    std::string base, root;
    std::vector<std::string> mounted;
};

bool real_errors_test::private_mounts = false;

void expect_cases(const std::vector<errno_case>& cases) {
    for (const errno_case& c : cases) {
        const int rc = c.run(c.path);
        // A write answers its byte count, so every non-negative rc is folded to 0: 1 from
        // /full/kept matches error 0, and -ENOSPC from /full/new matches ENOSPC.
        EXPECT_EQ(rc < 0 ? rc : 0, -c.error) << c.operation << " " << c.path;
    }
}

TEST_F(real_errors_test, each_operation_answers_the_error_of_the_real_entry) {
    // 300 characters exceed the 255 that Linux allows for one name.
    const std::string long_name = "/" + std::string(300, 'n');
    testing::internal::CaptureStderr();
    // The rows expected to succeed only read, so no row changes what a later one finds.
    expect_cases({
        {"readdir", op_readdir, "/plain.txt", ENOTDIR},
        {"readdir", op_readdir, "/missing", ENOENT},
        {"readdir", op_readdir, "/folder", 0},
        {"getattr", op_getattr, "/plain.txt/inside", ENOTDIR},
        {"getattr", op_getattr, "/missing", ENOENT},
        {"getattr", op_getattr, long_name, ENAMETOOLONG},
        {"create", op_create, long_name, ENAMETOOLONG},
        {"mkdir", op_mkdir, long_name, ENAMETOOLONG},
        {"mkdir", op_mkdir, "/folder" + long_name, ENAMETOOLONG},
        {"rename", op_rename, long_name, ENAMETOOLONG},
        {"getattr", op_getattr, "/loop", 0},  // the link itself
        {"open", op_open, "/loop", ELOOP},
        {"create", op_create, "/plain.txt/new", ENOTDIR},
        {"write", op_write, "/missing", ENOENT},
        {"write", op_write, "/folder", EISDIR},
        {"mkdir", op_mkdir, "/folder", EEXIST},
        {"rmdir", op_rmdir, "/plain.txt", ENOTDIR},
        {"unlink", op_unlink, "/folder", EISDIR},
    });
    const std::string log = testing::internal::GetCapturedStderr();
    // Ordinary errors, the looping link's among them, must not be logged as attempts to leave the
    // source directory.
    EXPECT_EQ(log.find("leaves the source directory"), std::string::npos) << log;
}

TEST_F(real_errors_test, a_full_or_read_only_file_system_says_so) {
    if (!small_file_system("full", false) || !small_file_system("ro", true))
        GTEST_SKIP() << "needs a mount namespace of its own (root)";
    // Since the unlink on /ro is refused, kept is still there for the rows after it.
    expect_cases({
        {"write", op_create_and_write, "/full/new", ENOSPC},
        {"write", op_write, "/full/kept", 0},  // within its page
        {"create", op_create, "/ro/new", EROFS},
        {"write", op_create_and_write, "/ro/new", EROFS},
        {"write", op_write, "/ro/kept", EROFS},
        {"mkdir", op_mkdir, "/ro/d", EROFS},
        {"unlink", op_unlink, "/ro/kept", EROFS},
        {"truncate", op_truncate, "/ro/kept", EROFS},
        {"chmod", op_chmod, "/ro/kept", EROFS},
        {"rename", op_rename, "/ro/kept", EROFS},
        {"getattr", op_getattr, "/ro/kept", 0},
    });
}

}  // namespace
