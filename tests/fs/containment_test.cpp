// No operation reaches a real path outside the source directory, whatever
// the virtual path or the name map says.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "settings/krxfs_config.h"
#include "fs/fs_operations.h"
#include "vpath/paths.h"
#include "support/subprocess.h"
#include "support/temp_tree.h"

namespace {

// Checks the lexical path test on its own first, then calls the file system operations directly on
// a temporary tree, without a mount. The fixture puts decoy files beside the source directory and
// points the global configuration at that directory, so a virtual path that escapes would hit
// something real. The tests therefore look at two things: the returned errno, and the state of the
// decoys on disk afterwards. The configuration and the name map are process-wide, so each test has
// to leave them cleared for the next.
struct inside_case {
    const char* root;
    const char* path;
    bool inside;
};

// The root must match as whole path components: /srcx/a begins with the text /src but is a
// sibling. A trailing slash on either argument makes no difference, and a component that is
// exactly two dots is refused wherever it stands, while ... and ..x are ordinary names.
TEST(stays_inside, only_paths_below_the_root_without_climbing) {
    const inside_case cases[] = {
        {"/src", "/src", true},
        {"/src", "/src/", true},
        {"/src/", "/src/a/b", true},
        {"/src", "/src/a/../b", false},  // lexically inside, but never built from a kernel path
        {"/src", "/src/..", false},
        {"/src", "/src/../x", false},
        {"/src", "/src/a/..\\..\\x", true},  // one name
        {"/src", "/src/...", true},
        {"/src", "/src/..x", true},
        {"/src", "/srcx/a", false},
        {"/src", "/other", false},
        {"/", "/anything", true},
        {"/", "/../x", false},
    };
    for (const inside_case& c : cases) EXPECT_EQ(stays_inside(c.root, c.path), c.inside) << c.root << " " << c.path;
}

// Builds base/src as the served directory, with victim, victim.txt and elsewhere.KRX next to it,
// so a single step up from the root already reaches them. Inside, clip07.KRX is an empty file
// paired with the directory clip07.KRD; virtual paths below /clip07.KRX are stored in that
// directory.
class containment_test : public ::testing::Test {
protected:
    void SetUp() override {
        base = make_temp_dir("/tmp/krxfs-contain-XXXXXX");
        ASSERT_FALSE(base.empty());
        root = base + "/src";
        ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
        ASSERT_EQ(mkdir((base + "/victim").c_str(), 0777), 0);
        ASSERT_EQ(mkdir((root + "/clip07.KRD").c_str(), 0777), 0);
        close(open((root + "/clip07.KRX").c_str(), O_CREAT | O_WRONLY, 0644));
        close(open((base + "/victim.txt").c_str(), O_CREAT | O_WRONLY, 0644));
        close(open((base + "/elsewhere.KRX").c_str(), O_CREAT | O_WRONLY, 0644));
        // Allocated with strdup because TearDown hands it to std::free.
        krxfs_config.krx_path = strdup(root.c_str());
    }
    void TearDown() override {
        std::free(krxfs_config.krx_path);
        krxfs_config.krx_path = nullptr;
        // Drops entries such as /shown, which would otherwise still be mapped when the next test
        // runs in this process.
        release_name_map();
        remove_tree(base);
    }
    std::string base, root;
};

// One operation reduced to a call on a virtual path, with its other arguments fixed; run returns 0
// or a negative errno, and name only labels a failure.
struct operation_case {
    const char* name;
    std::function<int(const char* path)> run;
};

TEST_F(containment_test, every_operation_refuses_a_path_that_leaves_the_source_directory) {
    // The virtual path /shown contains nothing suspicious, so it can only be refused by checking
    // the real path that the map yields.
    name_map_add(base + "/elsewhere.KRX", "/shown");  // a map entry that points outside
    // Static, so the filler can count without capturing; a lambda with captures would not convert
    // to the plain function pointer that readdir takes.
    static int fill_count;
    auto filler = [](void*, const char*, const struct stat*, off_t) {
        fill_count++;
        return 0;
    };
    const operation_case operations[] = {
        {"getattr", [](const char* p) { struct stat st; return krxfs_getattr(p, &st); }},
        {"readdir", [&](const char* p) { return krxfs_readdir(p, nullptr, filler, 0, nullptr); }},
        {"open", [](const char* p) { struct fuse_file_info fi {}; fi.flags = O_RDWR; return krxfs_open(p, &fi); }},
        {"read", [](const char* p) { char b[4]; return krxfs_read(p, b, sizeof b, 0, nullptr); }},
        {"create", [](const char* p) { struct fuse_file_info fi {}; fi.flags = O_CREAT | O_WRONLY; return krxfs_create(p, 0644, &fi); }},
        {"write", [](const char* p) { return krxfs_write(p, "x", 1, 0, nullptr); }},
        {"mkdir", [](const char* p) { return krxfs_mkdir(p, 0755); }},
        {"rmdir", [](const char* p) { return krxfs_rmdir(p); }},
        {"unlink", [](const char* p) { return krxfs_unlink(p); }},
        {"truncate", [](const char* p) { return krxfs_truncate(p, 0); }},
        {"utimens", [](const char* p) { struct timespec t[2] = {{0, 0}, {0, 0}}; return krxfs_utimens(p, t); }},
        {"chmod", [](const char* p) { return krxfs_chmod(p, 0777); }},
        {"chown", [](const char* p) { return krxfs_chown(p, 4242, 4242); }},
        {"rename from", [](const char* p) { return krxfs_rename(p, "/moved.txt"); }},
        {"rename to", [](const char* p) { return krxfs_rename("/clip07.KRX/mine.txt", p); }},
    };
    // Climbs directly, climbs out through a clip (the first .. leaves the clip, the second the
    // root), and goes through the mapped name, both itself and a child of it.
    const char* const outside[] = {"/../victim.txt", "/../victim", "/clip07.KRX/../../victim.txt",
                                   "/shown", "/shown/x.txt", "/../elsewhere.KRX/clip_000000.dng"};
    // The source of the "rename to" case has to exist, so that -EACCES can only come from the
    // destination.
    close(open((root + "/clip07.KRD/mine.txt").c_str(), O_CREAT | O_WRONLY, 0644));
    for (const operation_case& op : operations)
        for (const char* path : outside) EXPECT_EQ(op.run(path), -EACCES) << op.name << " " << path;
    // A refused readdir must not have handed over a single entry before failing.
    EXPECT_EQ(fill_count, 0);
    struct stat st;
    EXPECT_EQ(stat((base + "/victim.txt").c_str(), &st), 0);
    // The error code alone does not prove that nothing happened: a chmod that got through would
    // show 0777 here, and a chown owner 4242.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_NE(st.st_uid, 4242u);
    EXPECT_EQ(stat((base + "/victim").c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 4242u);
    EXPECT_EQ(stat((root + "/moved.txt").c_str(), &st), -1);
    EXPECT_EQ(stat((root + "/clip07.KRD/mine.txt").c_str(), &st), 0);
}

TEST_F(containment_test, links_that_lead_out_of_the_source_directory_are_not_followed) {
    ASSERT_EQ(symlink((base + "/victim").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(symlink((base + "/victim.txt").c_str(), (root + "/flink").c_str()), 0);
    // The target does not exist, so a create that followed this link would make made.txt outside
    // the root.
    ASSERT_EQ(symlink((base + "/made.txt").c_str(), (root + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink((base + "/victim").c_str(), (root + "/clip07.KRD/out").c_str()), 0);
    // Relative to clip07.KRD, the first .. gives src and the second gives base, so this names the
    // outer victim.txt.
    ASSERT_EQ(symlink("../../victim.txt", (root + "/clip07.KRD/up").c_str()), 0);
    // Leads to a directory inside the root, but by an absolute path, so readlink still refuses its
    // text.
    ASSERT_EQ(symlink((root + "/clip07.KRD").c_str(), (root + "/inner").c_str()), 0);
    close(open((root + "/clip07.KRD/mine.txt").c_str(), O_CREAT | O_WRONLY, 0644));
    close(open((base + "/victim/kept.txt").c_str(), O_CREAT | O_WRONLY, 0644));
    const char* const links[] = {"/link", "/flink", "/dangling", "/clip07.KRX/out", "/clip07.KRX/up", "/inner"};
    // kept.txt exists behind the links and new.txt does not; both must give the same error, so the
    // answer does not depend on what lies outside.
    const char* const through[] = {"/link/kept.txt", "/link/new.txt", "/clip07.KRX/out/kept.txt",
                                   "/clip07.KRX/out/new.txt"};
    struct stat st;
    char text[256];
    // A link is an entry of its own, shown as a link; the kernel gets no
    // text that would lead it out of the mount (an absolute one, or one
    // that climbs above the root).
    for (const char* path : links) {
        EXPECT_EQ(krxfs_getattr(path, &st), 0) << path;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << path;
        EXPECT_EQ(krxfs_readlink(path, text, sizeof text), -EACCES) << path;
    }
    // What follows a link never reaches where it leads.
    for (const char* path : through) EXPECT_EQ(krxfs_getattr(path, &st), -EACCES) << path;
    for (const char* path : {"/link", "/flink", "/dangling", "/clip07.KRX/out"}) {
        struct fuse_file_info fi {};
        fi.flags = O_CREAT | O_WRONLY;
        EXPECT_EQ(krxfs_create(path, 0644, &fi), -EACCES) << path;
        EXPECT_EQ(krxfs_mkdir(path, 0755), -EACCES) << path;
        EXPECT_EQ(krxfs_truncate(path, 0), -EACCES) << path;
        EXPECT_EQ(krxfs_chmod(path, 0777), -EACCES) << path;
    }
    for (const char* path : through) {
        struct fuse_file_info fi {};
        fi.flags = O_CREAT | O_WRONLY;
        EXPECT_EQ(krxfs_create(path, 0644, &fi), -EACCES) << path;
        EXPECT_EQ(krxfs_mkdir(path, 0755), -EACCES) << path;
        EXPECT_EQ(krxfs_unlink(path), -EACCES) << path;
        EXPECT_EQ(krxfs_chown(path, 4242, 4242), -EACCES) << path;
        EXPECT_EQ(krxfs_rename("/clip07.KRX/mine.txt", path), -EACCES) << path;
        EXPECT_EQ(krxfs_symlink("x", path), -EACCES) << path;
        EXPECT_EQ(krxfs_link("/clip07.KRX/mine.txt", path), -EACCES) << path;
    }
    // Changes of the link itself stay with the link.
    EXPECT_EQ(krxfs_chown("/link", 4242, 4242), 0);
    // Uses up mine.txt, so it must come after the loop that needs it as a source. The rename
    // replaces the link, which is why /flink is a regular file below and victim.txt is unchanged.
    EXPECT_EQ(krxfs_rename("/clip07.KRX/mine.txt", "/flink"), 0);
    EXPECT_EQ(krxfs_unlink("/dangling"), 0);
    EXPECT_EQ(krxfs_unlink("/clip07.KRX/out"), 0);
    EXPECT_EQ(stat((base + "/victim/kept.txt").c_str(), &st), 0);
    EXPECT_EQ(stat((base + "/victim/new.txt").c_str(), &st), -1);
    EXPECT_EQ(stat((base + "/made.txt").c_str(), &st), -1);
    EXPECT_EQ(stat((base + "/victim.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_NE(st.st_uid, 4242u);
    EXPECT_EQ(stat((base + "/victim").c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 4242u);
    EXPECT_EQ(lstat((root + "/link").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(lstat((root + "/flink").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A link that stays inside is followed by what the daemon resolves itself.
    EXPECT_EQ(krxfs_getattr("/inner/.", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// On POSIX only the slash separates components, so the whole string after the leading slash is one
// file name in the root.
TEST_F(containment_test, backslashes_stay_in_the_name) {
    struct fuse_file_info fi {};
    fi.flags = O_CREAT | O_WRONLY;
    ASSERT_EQ(krxfs_create("/..\\..\\escape.txt", 0644, &fi), 0);
    EXPECT_EQ(krxfs_write("/..\\..\\escape.txt", "x", 1, 0, &fi), 1);
    EXPECT_EQ(krxfs_release("/..\\..\\escape.txt", &fi), 0);
    EXPECT_EQ(read_text_file(root + "/..\\..\\escape.txt"), "x");
    struct stat st;
    // Where the file would have landed had the backslashes counted as separators: two levels above
    // the root.
    EXPECT_EQ(stat((base + "/../escape.txt").c_str(), &st), -1);
    // -ENOENT rather than -EACCES: the name is looked up inside the root and simply is not there.
    EXPECT_EQ(krxfs_getattr("/..\\victim.txt", &st), -ENOENT);
}

}  // namespace
