// With allow_other every local user reaches the mount, which runs as root.
// A recording directory and its generated files show the owner and the
// rights of the recording's main file, so the kernel lets another user do
// no more there than the recording itself allows; the entries of the
// companion directory keep their own owners and modes. Run as root, with a
// user made for the test as the recordings' owner and nobody as the other.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/mount_fixture.h"
#include "support/subprocess.h"

namespace {

// A user that exists for one test.
struct test_user {
    std::string name = "krxfs" + std::to_string(getpid());
    uid_t uid = 0;
    gid_t gid = 0;
    bool made = false;
    test_user() {
        made = run_process({"useradd", "--no-create-home", "--shell", "/bin/sh", name}).status == 0;
        if (const struct passwd* pw = made ? getpwnam(name.c_str()) : nullptr) {
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        }
    }
    ~test_user() {
        if (made) run_process({"userdel", name});
    }
};

constexpr uid_t NOBODY = 65534;

// Runs a shell line as `uid`; its exit status.
int as_user(uid_t uid, gid_t gid, const std::string& line) {
    return run_process({"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                        "--clear-groups", "sh", "-c", line})
        .status;
}

struct mode_case {
    const char* recording;
    mode_t file, directory, generated;
};
const mode_case MODES[] = {
    {"open", 0644, 0755, 0444},
    {"private", 0600, 0700, 0400},
    {"group", 0640, 0750, 0440},
};

class other_users_test : public mount_test {
protected:
    void SetUp() override {
        mount_test::SetUp();
        if (IsSkipped()) return;
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
        ASSERT_TRUE(owner.made) << "useradd failed";
        for (const mode_case& c : MODES) {
            const std::string name = c.recording;
            krx_recording_plan plan;
            plan.path = name + ".KRX";
            plan.frame_count = 2;
            ASSERT_TRUE(fs.write_recording(plan));
            ASSERT_EQ(chown(fs.src(name + ".KRX").c_str(), owner.uid, owner.gid), 0);
            ASSERT_EQ(chmod(fs.src(name + ".KRX").c_str(), c.file), 0);
            // Root's private file among the client files of the recording.
            ASSERT_TRUE(fs.write_source_file(name + ".KRD/root.txt", "root's\n"));
            ASSERT_EQ(chmod(fs.src(name + ".KRD/root.txt").c_str(), 0600), 0);
        }
        ASSERT_EQ(chmod(fs.root().c_str(), 0755), 0);  // the other users reach the mount point
        ASSERT_TRUE(fs.mount({"-o", "allow_other"}));
    }
    test_user owner;
};

TEST_F(other_users_test, recording_directories_and_generated_files_have_the_recordings_owner_and_rights) {
    for (const mode_case& c : MODES) {
        SCOPED_TRACE(c.recording);
        const std::string dir = std::string(c.recording) + ".KRX";
        struct stat st;
        ASSERT_EQ(stat(fs.mnt(dir).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode, S_IFDIR | c.directory);
        EXPECT_EQ(st.st_uid, owner.uid);
        EXPECT_EQ(st.st_gid, owner.gid);
        for (const std::string& file : {dir + "/" + c.recording + "_000001.dng", dir + "/_PREVIEW.gif",
                                        dir + "/" + c.recording + ".log"}) {
            ASSERT_EQ(stat(fs.mnt(file).c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode, S_IFREG | c.generated) << file;
            EXPECT_EQ(st.st_uid, owner.uid) << file;
            EXPECT_EQ(st.st_gid, owner.gid) << file;
        }
        // A client file keeps its own.
        ASSERT_EQ(stat(fs.mnt(dir + "/root.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode, S_IFREG | 0600u);
        EXPECT_EQ(st.st_uid, 0u);
    }
}

TEST_F(other_users_test, another_user_gets_only_what_the_recording_allows) {
    const std::string open_dir = "'" + fs.mnt("open.KRX") + "'";
    const std::string private_dir = "'" + fs.mnt("private.KRX") + "'";
    struct refusal {
        const char* what;
        std::string line;
    } refused[] = {
        {"read the frames of a private recording", "cat " + private_dir + "/private_000000.dng"},
        {"list a private recording", "ls " + private_dir},
        {"create a file in a recording directory", "echo x > " + open_dir + "/mine.txt"},
        {"make a folder in a recording directory", "mkdir " + open_dir + "/mine"},
        {"remove root's file in a companion directory", "rm -f " + open_dir + "/root.txt"},
        {"rename root's file in a companion directory", "mv " + open_dir + "/root.txt " + open_dir + "/moved.txt"},
    };
    for (const refusal& r : refused)
        EXPECT_NE(as_user(NOBODY, NOBODY, r.line + " >/dev/null 2>&1"), 0) << r.what;
    for (const char* name : {"mine.txt", "mine", "moved.txt"})
        EXPECT_NE(access(fs.src(std::string("open.KRD/") + name).c_str(), F_OK), 0) << name;
    EXPECT_EQ(read_text_file(fs.src("open.KRD/root.txt")), "root's\n");
    // What the recording lets everyone do still works.
    EXPECT_EQ(as_user(NOBODY, NOBODY, "cat " + open_dir + "/open_000000.dng >/dev/null"), 0);
}

TEST_F(other_users_test, the_owners_writes_land_in_the_companion_directory) {
    const std::string dir = "'" + fs.mnt("private.KRX") + "'";
    EXPECT_EQ(as_user(owner.uid, owner.gid, "echo notes > " + dir + "/notes.txt && mkdir " + dir + "/grade"), 0);
    EXPECT_EQ(read_text_file(fs.src("private.KRD/notes.txt")), "notes\n");
    struct stat st;
    EXPECT_EQ(stat(fs.src("private.KRD/grade").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(as_user(owner.uid, owner.gid, "cat " + dir + "/private_000001.dng >/dev/null"), 0);
}

}  // namespace
