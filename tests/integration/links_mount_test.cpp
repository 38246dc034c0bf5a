// Trees with links go into the mount and come out again with the tools
// users copy with, and only the companion folder of a recording that is
// there stays hidden.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/mount_fixture.h"
#include "support/subprocess.h"

namespace {

using links_mount_test = mount_test;

// Checks how links pass through a mounted copy of the source directory, and which companion
// folders the mount hides. The first test builds one tree outside the mount, lets three copy tools
// write it in, and looks at each result twice: through the mount, and in the source directory
// where the files really land. It then copies one result out again. The second test lays out
// look-alike names before mounting and compares the listings with what may be seen. Sources
// written before the mount and reads made after it share one fixture object, so the order of these
// calls matters.
krx_recording_plan recording(const std::string& path) {
    krx_recording_plan plan;
    plan.path = path;
    plan.frame_count = 2;
    return plan;
}

// readlink adds no terminating zero, so the string is built from the returned length. A path that
// is missing or is no link gives the empty text, which then fails the comparison at the caller.
std::string link_text(const std::string& path) {
    char text[256];
    const ssize_t n = readlink(path.c_str(), text, sizeof text);
    return n < 0 ? "" : std::string(text, size_t(n));
}

// A project tree: files, a folder, links to both, a link that dangles
// until its target comes, one that leads out, and a second name of a file.
void make_tree(mounted_fs& fs, const std::string& top) {
    // The "../" steps out of the source directory, so the tree lies beside it and the copy tools
    // read from an ordinary folder, not from the mount.
    ASSERT_TRUE(fs.write_source_file("../" + top + "/grade/look.cube", "LUT"));
    ASSERT_TRUE(fs.write_source_file("../" + top + "/notes.txt", "notes"));
    const std::string t = fs.root() + "/" + top;
    ASSERT_EQ(symlink("grade/look.cube", (t + "/current.cube").c_str()), 0);
    ASSERT_EQ(symlink("grade", (t + "/latest").c_str()), 0);
    // A relative target counts from the folder that holds the link: from grade, "../notes.txt" is
    // the notes.txt at the top of the tree.
    ASSERT_EQ(symlink("../notes.txt", (t + "/grade/notes").c_str()), 0);
    ASSERT_EQ(symlink("later.txt", (t + "/pending").c_str()), 0);
    ASSERT_EQ(symlink("/etc/hostname", (t + "/host").c_str()), 0);
    ASSERT_EQ(link((t + "/notes.txt").c_str(), (t + "/notes-again.txt").c_str()), 0);
}

struct copy_case {
    const char* tool;
    std::vector<std::string> argv;  // "TREE" and "DEST" are replaced
};

TEST_F(links_mount_test, cp_tar_and_rsync_copy_a_tree_with_links_in_and_out) {
    ASSERT_TRUE(fs.write_recording(recording("clip07.KRX")));
    ASSERT_TRUE(fs.mount());
    // An ASSERT inside a helper only leaves the helper. This wrapper ends the test as well, so no
    // tool runs on half a tree.
    ASSERT_NO_FATAL_FAILURE(make_tree(fs, "tree"));
    const std::string tree = fs.root() + "/tree";
    ASSERT_EQ(run_process({"tar", "-cf", fs.root() + "/tree.tar", "-C", tree, "."}).status, 0);
    // Each command copies the contents of the tree, not the folder itself, so all results have the
    // same layout. rsync needs -H because -a alone does not keep hard links, and the inode
    // comparison below depends on them.
    const copy_case cases[] = {
        {"cp -a", {"cp", "-a", "TREE/.", "DEST"}},
        {"tar -x", {"tar", "-xf", fs.root() + "/tree.tar", "-C", "DEST"}},
        {"rsync -a", {"rsync", "-aH", "TREE/", "DEST/"}},
    };
    int n = 0;
    for (const copy_case& c : cases) {
        // Into a plain folder and into a recording directory (its companion folder).
        for (const std::string& place : {"project" + std::to_string(n), "clip07.KRX/project" + std::to_string(n)}) {
            const std::string dest = fs.mnt(place);
            ASSERT_EQ(mkdir(dest.c_str(), 0755), 0) << place;
            std::vector<std::string> argv = c.argv;
            for (std::string& a : argv) {
                // Only the first four letters are exchanged, the rest stays: "TREE/." becomes the
                // tree's path followed by "/.".
                if (a.compare(0, 4, "TREE") == 0) a = tree + a.substr(4);
                if (a.compare(0, 4, "DEST") == 0) a = dest + a.substr(4);
            }
            process_result r = run_process(argv);
            EXPECT_EQ(r.status, 0) << c.tool << " into " << place << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.tool << " into " << place;
            EXPECT_EQ(link_text(dest + "/current.cube"), "grade/look.cube") << c.tool << " " << place;
            EXPECT_EQ(link_text(dest + "/pending"), "later.txt") << c.tool << " " << place;
            EXPECT_EQ(read_text_file(dest + "/current.cube"), "LUT") << c.tool << " " << place;
            // This path crosses two links: latest leads to grade, and grade/notes leads back up to
            // notes.txt.
            EXPECT_EQ(read_text_file(dest + "/latest/notes"), "notes") << c.tool << " " << place;
            EXPECT_EQ(read_text_file(dest + "/notes-again.txt"), "notes") << c.tool << " " << place;
            // The link that leads out is there as written, and not followed.
            struct stat st;
            ASSERT_EQ(lstat(dest.c_str(), &st), 0);
            EXPECT_EQ(lstat((dest + "/host").c_str(), &st), 0) << c.tool << " " << place;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.tool << " " << place;
            errno = 0;
            EXPECT_EQ(stat((dest + "/host").c_str(), &st), -1) << c.tool << " " << place;
            EXPECT_EQ(errno, EACCES);
            // What is saved in a recording directory is stored in the companion folder:
            // clip07.KRX/project1 in the mount is clip07.KRD/project1 in the source.
            const std::string real = place.find(".KRX") != std::string::npos
                                         ? fs.src("clip07.KRD/project" + std::to_string(n))
                                         : fs.src(place);
            char text[64];
            const ssize_t len = readlink((real + "/host").c_str(), text, sizeof text);
            // A failed readlink returns -1, which as a size_t would be a huge length. Clamped to 0
            // it gives an empty string and a plain mismatch.
            EXPECT_EQ(std::string(text, size_t(std::max<ssize_t>(len, 0))), "/etc/hostname") << c.tool;
            struct stat a, b;
            ASSERT_EQ(stat((real + "/notes.txt").c_str(), &a), 0);
            ASSERT_EQ(stat((real + "/notes-again.txt").c_str(), &b), 0);
            EXPECT_EQ(a.st_ino, b.st_ino) << c.tool << " " << place << ": one file, two names";
        }
        n++;
    }
    // And out again: every link is a link, the tree the same. (The link
    // that leads out gives no text to follow: rm takes it away first.)
    EXPECT_EQ(unlink(fs.mnt("project0/host").c_str()), 0);
    const std::string out = fs.root() + "/out";
    // The folder out does not exist yet, so cp makes it the copy of project0 itself instead of
    // putting project0 inside it.
    process_result r = run_process({"cp", "-a", fs.mnt("project0"), out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(link_text(out + "/latest"), "grade");
    EXPECT_EQ(link_text(out + "/grade/notes"), "../notes.txt");
    EXPECT_EQ(read_text_file(out + "/grade/look.cube"), "LUT");
}

TEST_F(links_mount_test, only_the_companion_folder_of_a_recording_that_is_there_is_hidden) {
    ASSERT_TRUE(fs.write_recording(recording("clip07.KRX")));
    ASSERT_TRUE(fs.write_source_file("clip07.KRD/notes.txt", "companion"));
    ASSERT_TRUE(fs.write_source_file("orphan.KRD/keep.txt", "mine"));
    ASSERT_TRUE(fs.write_source_file("edit.krd", "project file"));
    ASSERT_TRUE(fs.write_source_file("clip07.KRX.d/old.KRD/x.txt", "x"));
    ASSERT_TRUE(fs.write_source_file("clip07.KRD/inner.KRD/y.txt", "y"));
    // inner.KRX is an ordinary file inside a companion folder and does not count as a recording,
    // so inner.KRD beside it must stay visible.
    ASSERT_TRUE(fs.write_source_file("clip07.KRD/inner.KRX", "a plain file in a companion folder"));
    ASSERT_TRUE(fs.mount());
    std::vector<std::string> root = fs.list().value_or(std::vector<std::string>{});
    std::sort(root.begin(), root.end());
    // No clip07.IDX is expected, because the root is listed before anything has asked for the
    // recording's contents.
    EXPECT_EQ(root, (std::vector<std::string>{"clip07.KRX", "clip07.KRX.d", "edit.krd", "orphan.KRD"}));
    EXPECT_EQ(fs.list("orphan.KRD"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(fs.list("clip07.KRX.d"), std::vector<std::string>{"old.KRD"});
    EXPECT_EQ(fs.read_file("edit.krd"), std::optional<std::string>("project file"));
    std::vector<std::string> companion = fs.list("clip07.KRX").value_or(std::vector<std::string>{});
    // The recording directory also lists its generated files, so the test looks for this one name
    // instead of comparing the whole list.
    EXPECT_NE(std::find(companion.begin(), companion.end(), "inner.KRD"), companion.end());
    EXPECT_EQ(fs.list("clip07.KRX/inner.KRD"), std::vector<std::string>{"y.txt"});
    EXPECT_EQ(fs.list("clip07.KRD"), std::vector<std::string>{});  // reached through the recording only

    const std::string out = fs.root() + "/out";
    process_result r = run_process({"cp", "-a", fs.mnt(), out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text_file(out + "/orphan.KRD/keep.txt"), "mine");
    EXPECT_EQ(read_text_file(out + "/edit.krd"), "project file");
    EXPECT_EQ(read_text_file(out + "/clip07.KRX.d/old.KRD/x.txt"), "x");
}

}  // namespace
