// Writes into the mount with ordinary tools land in the real tree: in the
// companion directory inside a recording directory, in the source
// directory elsewhere. Generated files refuse every change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "support/mount_fixture.h"
#include "support/subprocess.h"

namespace {

// Leaves audio unset and makes no companion directory. The frame size is the plan's default, so
// frames of two recordings made here are equally large.
krx_recording_plan recording(const std::string& path, uint32_t frames = 3) {
    krx_recording_plan plan;
    plan.path = path;
    plan.frame_count = frames;
    return plan;
}

// The same length and seed give the same bytes each time, so a test can produce the expected
// content again in place of keeping it. Each number of the generator is cut to its low 8 bits.
std::string random_bytes(size_t n, unsigned seed) {
    std::string data(n, '\0');
    std::mt19937 random(seed);
    for (char& c : data) c = char(random());
    return data;
}

void expect_tool(const std::vector<std::string>& argv) {
    process_result r = run_process(argv);
    EXPECT_EQ(r.status, 0) << argv[0] << " " << argv.back() << ": " << r.err;
}

// Gives each test a mount that is already running over one recording with a companion directory,
// one without, and a plain folder. The sources are written before the mount starts; tests that
// need more add it in the real tree or through the mount.
class write_through_test : public mount_test {
protected:
    void SetUp() override {
        mount_test::SetUp();
        // A skip in the base SetUp ends only that function, so without this check the mount would
        // still be tried.
        if (IsSkipped()) return;
        ASSERT_TRUE(fs.write_recording(recording("clip07.KRX")));
        ASSERT_TRUE(fs.write_recording(recording("bare.KRX")));  // without companion directory
        // .keep makes the directory clip07.KRD exist, and as its only entry it is the last name
        // listed; tests of refused writes check for that to show that nothing was added.
        ASSERT_TRUE(fs.write_source_file("clip07.KRD/.keep", ""));
        ASSERT_TRUE(fs.write_source_file("outside/readme.txt", "outside\n"));
        ASSERT_TRUE(fs.mount());
    }
};

TEST_F(write_through_test, a_copied_file_lands_in_the_companion_directory_and_is_listed_last) {
    std::string data = random_bytes(1 << 20, 1);
    // The ../ puts the file in the fixture's root, outside the source tree, so it reaches the
    // mount only through cp.
    ASSERT_TRUE(fs.write_source_file("../incoming.bin", data));
    expect_tool({"cp", fs.root() + "/incoming.bin", fs.mnt("clip07.KRX/grade.bin")});
    EXPECT_EQ(read_text_file(fs.src("clip07.KRD/grade.bin")), data);
    EXPECT_EQ(fs.read_file("clip07.KRX/grade.bin"), std::optional<std::string>(data));
    auto listing = fs.list("clip07.KRX");
    ASSERT_TRUE(listing);
    auto preview = std::find(listing->begin(), listing->end(), "_PREVIEW.gif");
    ASSERT_NE(preview, listing->end());
    // Generated names come first and _PREVIEW.gif ends them. The companion entries follow in no
    // promised order, hence the sort.
    std::vector<std::string> after(preview + 1, listing->end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<std::string>{".keep", "grade.bin"}));
}

// One first write into a recording that has no companion directory yet. The step works through the
// mount and must hand back errno before another call can change it; the loop then looks for the
// companion directory in the source.
struct first_write_case {
    const char* what;
    const char* recording;  // below src/, written before the step
    mode_t holder_mode;     // of the directory that holds the recording
    std::function<int(const mounted_fs&)> step;  // 0 or errno
    int error;
    bool companion_made;
};

TEST_F(write_through_test, the_first_write_into_a_recording_directory_makes_its_companion_directory) {
    auto create = [](const std::string& path) {
        int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0640);
        if (fd < 0) return errno;
        close(fd);
        return 0;
    };
    // Each case has a folder and a mode of its own, so a companion directory made with a fixed
    // mode would fail. The last one shows that a failed create leaves no companion directory
    // behind.
    const first_write_case cases[] = {
        {"create a sidecar", "a/take1.KRX", 0751,
         [&](const mounted_fs& m) { return create(m.mnt("a/take1.KRX/notes.txt")); }, 0, true},
        {"mkdir a project folder", "b/take2.KRX", 0705,
         [](const mounted_fs& m) { return mkdir(m.mnt("b/take2.KRX/project").c_str(), 0755) ? errno : 0; }, 0, true},
        {"move a file in", "c/take3.KRX", 0750,
         [](const mounted_fs& m) {
             return rename(m.mnt("outside/readme.txt").c_str(), m.mnt("c/take3.KRX/readme.txt").c_str()) ? errno : 0;
         },
         0, true},
        {"create below a folder that is not there", "d/take4.KRX", 0755,
         [&](const mounted_fs& m) { return create(m.mnt("d/take4.KRX/missing/notes.txt")); }, ENOENT, false},
    };
    for (const first_write_case& c : cases) {
        // The recording is written straight into the source while the mount is running, so it also
        // has to be picked up without a new mount.
        ASSERT_TRUE(fs.write_recording(recording(c.recording)));
        const std::string real = fs.src(c.recording);
        ASSERT_EQ(chmod(real.substr(0, real.rfind('/')).c_str(), c.holder_mode), 0);
        EXPECT_EQ(c.step(fs), c.error) << c.what;
        struct stat st;
        // Swaps the four characters .KRX for .KRD: a/take1.KRX has its companion in a/take1.KRD.
        const bool made = stat((real.substr(0, real.size() - 4) + ".KRD").c_str(), &st) == 0;
        EXPECT_EQ(made, c.companion_made) << c.what;
        if (made) {
            EXPECT_EQ(st.st_mode & 07777, c.holder_mode) << c.what;
        }
    }
    struct stat st;
    ASSERT_EQ(stat(fs.src("a/take1.KRD/notes.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // exactly the mode asked for
    EXPECT_EQ(read_text_file(fs.src("c/take3.KRD/readme.txt")), "outside\n");
    auto listing = fs.list("a");
    ASSERT_TRUE(listing);
    EXPECT_EQ(*listing, std::vector<std::string>{"take1.KRX"});  // the companion stays hidden
    EXPECT_EQ(fs.list("a/take1.KRX")->back(), "notes.txt");
}

TEST_F(write_through_test, a_companion_directory_that_cannot_be_made_fails_with_the_real_error) {
    // A plain file takes the companion's name, so the directory can be neither made nor entered.
    // The caller must get ENOTDIR, and the file must stay as it was.
    ASSERT_TRUE(fs.write_source_file("bare.KRD", "a file in the way"));
    errno = 0;
    EXPECT_EQ(open(fs.mnt("bare.KRX/notes.txt").c_str(), O_CREAT | O_WRONLY, 0644), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(read_text_file(fs.src("bare.KRD")), "a file in the way");
}

TEST_F(write_through_test, mkdir_of_the_companion_name_at_the_recording_level_makes_it_hidden) {
    ASSERT_EQ(mkdir(fs.mnt("bare.KRD").c_str(), 0755), 0);
    struct stat st;
    EXPECT_EQ(stat(fs.src("bare.KRD").c_str(), &st), 0);
    auto root = fs.list();
    // The name sits beside bare.KRX, which makes it that recording's companion: mkdir succeeds in
    // the source, but the listing leaves it out.
    EXPECT_EQ(std::find(root->begin(), root->end(), "bare.KRD"), root->end());
}

TEST_F(write_through_test, generated_names_refuse_every_change) {
    // Before any frame was asked for, a frame beyond the count does not
    // exist, so this is a real create; it is refused.
    errno = 0;
    EXPECT_EQ(open(fs.mnt("clip07.KRX/clip07_000099.dng").c_str(), O_CREAT | O_WRONLY, 0644), -1);
    EXPECT_EQ(errno, EACCES);
    // Every other name with a generated extension exists already.
    EXPECT_EQ(open(fs.mnt("clip07.KRX/sound.WAV").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644), -1);
    EXPECT_EQ(open(fs.mnt("clip07.KRX/x.log").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644), -1);
    EXPECT_EQ(fs.list("clip07.KRX")->back(), ".keep");  // nothing new in the companion directory

    const std::string frame = fs.mnt("clip07.KRX/clip07_000000.dng");
    std::string before = fs.read_file("clip07.KRX/clip07_000000.dng").value_or("");
    EXPECT_EQ(truncate(frame.c_str(), 10), -1);
    EXPECT_EQ(unlink(frame.c_str()), -1);
    EXPECT_EQ(rename(frame.c_str(), fs.mnt("clip07.KRX/moved.txt").c_str()), -1);
    // Refused for the extension of the new name: there is no frame called kept.dng, and .keep
    // itself is an ordinary companion file.
    EXPECT_EQ(rename(fs.mnt("clip07.KRX/.keep").c_str(), fs.mnt("clip07.KRX/kept.dng").c_str()), -1);
    EXPECT_EQ(mkdir(fs.mnt("clip07.KRX/folder.gif").c_str(), 0755), -1);
    EXPECT_EQ(open(frame.c_str(), O_WRONLY), -1);
    int fd = open(frame.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fsync(fd), -1);
    close(fd);
    EXPECT_EQ(fs.read_file("clip07.KRX/clip07_000000.dng"), std::optional<std::string>(before));
    fd = open(fs.mnt("clip07.KRX/clip07.log").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fsync(fd), 0);  // nothing to flush for a log
    close(fd);
}

struct refused_write {
    const char* what;
    const char* script;  // sh; $MNT is the mount, $IN a plain file outside it
};

TEST_F(write_through_test, tools_that_write_generated_files_are_told_permission_denied) {
    // The cases cover opening for writing, creating, truncating, removing, setting times and
    // renaming in both directions. rm -f hides only missing files, so a refusal still gives an
    // error text and a status other than 0.
    const refused_write cases[] = {
        {"echo into a frame", R"(echo x > "$MNT/clip07.KRX/clip07_000000.dng")"},
        {"cp onto a frame", R"(cp "$IN" "$MNT/clip07.KRX/clip07_000001.dng")"},
        {"cp onto a frame past the end", R"(cp "$IN" "$MNT/clip07.KRX/clip07_000050.dng")"},
        {"cp onto the sound", R"(cp "$IN" "$MNT/clip07.KRX/clip07.wav")"},
        {"truncate a frame", R"(truncate -s 0 "$MNT/clip07.KRX/clip07_000000.dng")"},
        {"rm a frame", R"(rm -f "$MNT/clip07.KRX/clip07_000000.dng")"},
        {"touch the log", R"(touch "$MNT/clip07.KRX/clip07.log")"},
        {"mv a frame away", R"(mv "$MNT/clip07.KRX/clip07_000000.dng" "$MNT/clip07.KRX/x.txt")"},
        {"mv a file onto a frame name", R"(mv "$MNT/clip07.KRX/.keep" "$MNT/clip07.KRX/clip07_000002.dng")"},
    };
    ASSERT_TRUE(fs.write_source_file("../in.txt", "in\n"));
    const std::string before = fs.read_file("clip07.KRX/clip07_000000.dng").value_or("");
    // An empty frame would compare equal at the end and prove nothing.
    ASSERT_FALSE(before.empty());
    for (const refused_write& c : cases) {
        // The variables are set inside the script in single quotes, so the paths may hold spaces
        // but no single quote.
        const std::string script = "MNT='" + fs.mnt() + "' IN='" + fs.root() + "/in.txt'; " + c.script;
        process_result r = run_process({"sh", "-c", script});
        EXPECT_NE(r.status, 0) << c.what;
        // This is the text for EACCES in an English or C locale; the status alone would also
        // accept a tool that failed for another reason.
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << c.what << ": " << r.err;
    }
    EXPECT_EQ(fs.read_file("clip07.KRX/clip07_000000.dng"), std::optional<std::string>(before));
    EXPECT_EQ(fs.list("clip07.KRX")->back(), ".keep");  // nothing landed in the companion directory
}

TEST_F(write_through_test, a_recording_copied_into_the_mount_is_written_whole_and_then_shown_as_a_recording) {
    ASSERT_TRUE(fs.write_recording(recording("../incoming.KRX", 4)));
    const std::string original = read_text_file(fs.root() + "/incoming.KRX");
    ASSERT_FALSE(original.empty());
    expect_tool({"cp", fs.root() + "/incoming.KRX", fs.mnt("outside/")});
    const std::string copy = read_text_file(fs.src("outside/incoming.KRX"));
    EXPECT_TRUE(copy == original) << copy.size() << " of " << original.size() << " bytes";
    // Once the copy is closed it is a recording like any other.
    std::optional<std::vector<std::string>> listing;
    // Waits up to 50 x 100 ms = 5 s for the copy to turn from a file into a directory; if it never
    // does, listing stays unset and the assertion after the loop fails.
    for (int tries = 0; tries < 50; tries++) {
        struct stat st;
        if (stat(fs.mnt("outside/incoming.KRX").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            listing = fs.list("outside/incoming.KRX");
            break;
        }
        usleep(100000);
    }
    ASSERT_TRUE(listing);
    EXPECT_EQ(std::count_if(listing->begin(), listing->end(),
                            [](const std::string& n) { return n.find(".dng") != std::string::npos; }),
              4);
    // Both recordings use the plan's default frame size, so the frames must be equally long. Frame
    // 3 is the last of four.
    EXPECT_EQ(fs.read_file("outside/incoming.KRX/incoming_000003.dng").value_or("").size(),
              fs.read_file("clip07.KRX/clip07_000000.dng").value_or("").size());
}

TEST_F(write_through_test, ordinary_tools_work_in_companion_directories_and_the_plain_tree) {
    // The same steps run against clip07.KRX, where they land in clip07.KRD, and against outside,
    // where they land in the folder itself.
    for (const std::string& base : {std::string("clip07.KRX"), std::string("outside")}) {
        const std::string m = fs.mnt(base);
        expect_tool({"mkdir", "-p", m + "/project/cache"});
        ASSERT_TRUE(fs.write_source_file("../tree/a.txt", "a"));
        ASSERT_TRUE(fs.write_source_file("../tree/sub/b.txt", random_bytes(200000, 2)));
        // project/tree does not exist yet, so cp -r makes it the copy; otherwise the copy would be
        // project/tree/tree.
        expect_tool({"cp", "-r", fs.root() + "/tree", m + "/project/tree"});
        EXPECT_EQ(fs.read_file(base + "/project/tree/sub/b.txt"), std::optional<std::string>(random_bytes(200000, 2)));
        expect_tool({"mv", m + "/project/tree/a.txt", m + "/project/cache/a.txt"});
        EXPECT_EQ(fs.read_file(base + "/project/cache/a.txt"), std::optional<std::string>("a"));
        // Grows the file from 1 byte to 100, and the 99 added bytes must read as zeros.
        expect_tool({"truncate", "-s", "100", m + "/project/cache/a.txt"});
        EXPECT_EQ(fs.read_file(base + "/project/cache/a.txt"), std::optional<std::string>("a" + std::string(99, '\0')));
        expect_tool({"truncate", "-s", "0", m + "/project/cache/a.txt"});
        EXPECT_EQ(fs.read_file(base + "/project/cache/a.txt"), std::optional<std::string>(""));
        expect_tool({"rm", m + "/project/cache/a.txt"});
        expect_tool({"rmdir", m + "/project/cache"});
        expect_tool({"rm", "-r", m + "/project/tree"});
        // An empty listing here and a successful rmdir after it show that the removals left
        // nothing behind, hidden or not.
        EXPECT_EQ(fs.list(base + "/project"), std::vector<std::string>{});
        expect_tool({"rmdir", m + "/project"});
    }
    struct stat st;
    EXPECT_EQ(stat(fs.src("clip07.KRD/project").c_str(), &st), -1);
    EXPECT_EQ(stat(fs.src("outside/project").c_str(), &st), -1);
}

TEST_F(write_through_test, failures_of_the_real_calls_reach_the_caller) {
    const std::string m = fs.mnt("clip07.KRX");
    ASSERT_EQ(mkdir((m + "/full").c_str(), 0755), 0);
    ASSERT_EQ(close(open((m + "/full/x").c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    // Cleared before each call, so a value left by an earlier one cannot pass for the expected
    // error.
    errno = 0;
    EXPECT_EQ(rmdir((m + "/full").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    errno = 0;
    EXPECT_EQ(mkdir((m + "/full").c_str(), 0755), -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(truncate((m + "/missing.txt").c_str(), 5), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(rename((m + "/missing.txt").c_str(), (m + "/other.txt").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(write_through_test, recordings_cannot_be_replaced_or_removed_through_their_directories) {
    const std::string recording_bytes = read_text_file(fs.src("bare.KRX"));
    errno = 0;
    // bare.KRX is a directory with entries in the mount, so a rename onto it must fail as for any
    // directory that is not empty. Passed on to the source, it would replace one recording file
    // with the other.
    EXPECT_EQ(rename(fs.mnt("clip07.KRX").c_str(), fs.mnt("bare.KRX").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(unlink(fs.mnt("bare.KRX").c_str()), -1);
    EXPECT_EQ(rmdir(fs.mnt("bare.KRX").c_str()), -1);
    EXPECT_EQ(read_text_file(fs.src("bare.KRX")), recording_bytes);
    // Renaming a recording directory renames the recording file.
    ASSERT_EQ(rename(fs.mnt("bare.KRX").c_str(), fs.mnt("renamed.KRX").c_str()), 0);
    EXPECT_EQ(read_text_file(fs.src("renamed.KRX")), recording_bytes);
}

TEST_F(write_through_test, a_write_above_four_gib_lands_at_its_offset_in_a_sparse_file) {
    const std::string path = fs.mnt("clip07.KRX/huge.bin");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 5 GiB + 123 is 5368709243. Cut to 32 bits it would be 1073741947, so a lost upper half would
    // put the tail at about 1 GiB. The cast comes before the shift because 5 << 30 does not fit a
    // 32-bit int.
    const off_t far = (off_t(5) << 30) + 123;
    EXPECT_EQ(pwrite(fd, "tail", 4, far), 4);
    // Writing the start after the end must not shorten the file; the gap between them stays a hole
    // where the file system supports it.
    EXPECT_EQ(pwrite(fd, "head", 4, 0), 4);
    EXPECT_EQ(fsync(fd), 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(fs.src("clip07.KRD/huge.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, far + 4);
    int real = open(fs.src("clip07.KRD/huge.bin").c_str(), O_RDONLY);
    char back[4] = {};
    EXPECT_EQ(pread(real, back, 4, far), 4);
    EXPECT_EQ(std::string(back, 4), "tail");
    close(real);
    ASSERT_EQ(truncate(path.c_str(), (off_t(6) << 30) + 1), 0);
    ASSERT_EQ(stat(fs.src("clip07.KRD/huge.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (off_t(6) << 30) + 1);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, (off_t(6) << 30) + 1);
    EXPECT_EQ(unlink(path.c_str()), 0);
}

TEST_F(write_through_test, create_write_release_leaves_no_descriptor_open) {
    int fd = open(fs.mnt("clip07.KRX/two_writes.txt").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "one ", 4), 4);
    EXPECT_EQ(write(fd, "two", 3), 3);
    close(fd);
    EXPECT_EQ(read_text_file(fs.src("clip07.KRD/two_writes.txt")), "one two");
    // The kernel sends the release after close() has returned.
    std::string fd_dir = "/proc/" + std::to_string(fs.pid()) + "/fd";
    process_result r;
    // Polls up to 50 times with 20 ms between, about a second, because the release may still be
    // under way.
    for (int tries = 0; tries < 50; tries++) {
        r = run_process({"ls", "-l", fd_dir});
        if (r.out.find("two_writes.txt") == std::string::npos) break;
        usleep(20000);
    }
    EXPECT_EQ(r.out.find("two_writes.txt"), std::string::npos) << r.out;
}

TEST_F(write_through_test, times_and_modes_are_kept_by_cp_p) {
    ASSERT_TRUE(fs.write_source_file("../stamped.txt", "stamped"));
    const std::string original = fs.root() + "/stamped.txt";
    // Access and modification time, both well in the past, so a time stamped while copying cannot
    // pass.
    struct timespec times[2] = {{1455876000, 0}, {1455876000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, original.c_str(), times, 0), 0);
    // A plain create would not usually leave 0604, so finding it on the copy shows that cp -p
    // could set the mode.
    ASSERT_EQ(chmod(original.c_str(), 0604), 0);
    expect_tool({"cp", "-p", original, fs.mnt("clip07.KRX/stamped.txt")});
    struct stat st;
    ASSERT_EQ(stat(fs.src("clip07.KRD/stamped.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1455876000);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    ASSERT_EQ(stat(fs.mnt("clip07.KRX/stamped.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1455876000);
}

struct owner_case {
    const char* what;
    const char* script;  // sh; $MNT is the mount, $ROOT holds "owned", a tree of another owner
    const char* landed;  // below src/: where the tree's a.txt and sub/b.txt are now
};

// Run as root, tar and cp -a give what they make the owner of the original.
TEST_F(write_through_test, tar_and_cp_a_keep_the_owners_of_what_they_copy) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give files away";
    // User and group differ from each other and from root, so ids that were swapped or dropped
    // would show.
    const uid_t uid = 4321;
    const gid_t gid = 4322;
    ASSERT_TRUE(fs.write_source_file("../owned/a.txt", "a"));
    ASSERT_TRUE(fs.write_source_file("../owned/sub/b.txt", "b"));
    for (const char* p : {"/owned", "/owned/a.txt", "/owned/sub", "/owned/sub/b.txt"})
        ASSERT_EQ(lchown((fs.root() + p).c_str(), uid, gid), 0) << p;
    // -C makes the archive's names relative, a.txt and sub, so unpacking puts them straight into
    // the directory tar is sent to.
    ASSERT_EQ(run_process({"tar", "-cf", fs.root() + "/owned.tar", "-C", fs.root() + "/owned", "a.txt", "sub"})
                  .status,
              0);
    const owner_case cases[] = {
        {"tar -xf in a recording directory", R"(tar -C "$MNT/clip07.KRX" -xf "$ROOT/owned.tar")", "clip07.KRD"},
        {"tar -xf in a folder", R"(tar -C "$MNT/outside" -xf "$ROOT/owned.tar")", "outside"},
        {"cp -a into a recording directory", R"(cp -a "$ROOT/owned" "$MNT/clip07.KRX/copy")", "clip07.KRD/copy"},
        {"cp -a into a folder", R"(cp -a "$ROOT/owned" "$MNT/outside/copy")", "outside/copy"},
    };
    for (const owner_case& c : cases) {
        const std::string script = "MNT='" + fs.mnt() + "' ROOT='" + fs.root() + "'; " + c.script;
        process_result r = run_process({"sh", "-c", script});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        for (const char* entry : {"/a.txt", "/sub", "/sub/b.txt"}) {
            struct stat st;
            ASSERT_EQ(lstat(fs.src(c.landed + std::string(entry)).c_str(), &st), 0) << c.what << entry;
            EXPECT_EQ(st.st_uid, uid) << c.what << entry;
            EXPECT_EQ(st.st_gid, gid) << c.what << entry;
        }
    }
    // The mount shows the new owners; a generated file keeps its own.
    struct stat st;
    ASSERT_EQ(stat(fs.mnt("clip07.KRX/copy/sub/b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    errno = 0;
    EXPECT_EQ(chown(fs.mnt("clip07.KRX/clip07_000000.dng").c_str(), uid, gid), -1);
    EXPECT_EQ(errno, EACCES);
    ASSERT_EQ(stat(fs.mnt("clip07.KRX/clip07_000000.dng").c_str(), &st), 0);
    EXPECT_NE(st.st_uid, uid);
}

// lchown of a link among the client's entries changes the link, chown
// where it leads.
TEST_F(write_through_test, chown_and_lchown_of_a_link) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give files away";
    // Made in the source with a relative target, so it leads to the .keep beside it in the source
    // and in the mount alike.
    ASSERT_EQ(symlink(".keep", fs.src("clip07.KRD/keep-link").c_str()), 0);
    ASSERT_EQ(lchown(fs.mnt("clip07.KRX/keep-link").c_str(), 4321, 4322), 0);
    struct stat st;
    ASSERT_EQ(lstat(fs.src("clip07.KRD/keep-link").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    ASSERT_EQ(lstat(fs.src("clip07.KRD/.keep").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(chown(fs.mnt("clip07.KRX/keep-link").c_str(), 4323, 4324), 0);
    ASSERT_EQ(lstat(fs.src("clip07.KRD/.keep").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4323u);
    ASSERT_EQ(lstat(fs.src("clip07.KRD/keep-link").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
}

TEST_F(write_through_test, every_byte_written_is_in_the_companion_directory_after_unmount) {
    std::map<std::string, std::string> written;
    for (int i = 0; i < 12; i++) {
        std::string name = "take" + std::to_string(i) + (i % 3 ? ".xmp" : ".bin");
        // Sizes double from 1000 bytes to 2048000, so small and large copies are both tried; each
        // file has its own seed, so one file's content cannot pass for another's.
        written[name] = random_bytes(size_t(1000) << i, unsigned(100 + i));
        ASSERT_TRUE(fs.write_source_file("../staging/" + name, written[name]));
        expect_tool({"cp", fs.root() + "/staging/" + name, fs.mnt("clip07.KRX/" + name)});
    }
    // Overwrite a piece in the middle of one file, append to another.
    int fd = open(fs.mnt("clip07.KRX/take11.xmp").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // take11.xmp is 2048000 bytes long, so offset 70000 lies inside it and its length stays the
    // same; take1.xmp below grows from 2000 to 2003.
    ASSERT_EQ(pwrite(fd, "PATCH", 5, 70000), 5);
    written["take11.xmp"].replace(70000, 5, "PATCH");
    close(fd);
    fd = open(fs.mnt("clip07.KRX/take1.xmp").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "END", 3), 3);
    written["take1.xmp"] += "END";
    close(fd);
    // The files are read only after the mount has ended, so anything it had merely held back in
    // memory would be missing from them.
    ASSERT_TRUE(fs.unmount());
    for (const auto& [name, data] : written) EXPECT_EQ(read_text_file(fs.src("clip07.KRD/" + name)), data) << name;
}

}  // namespace
