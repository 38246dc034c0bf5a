// What du, cp, rsync and ls read from the mount: the space of generated
// files, a recording copied in that shows as one at once, and names that
// fit every file system.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/mount_fixture.h"
#include "support/subprocess.h"

namespace {

using tool_attributes_test = mount_test;

// Turns audio on, so with the default three frames a recording directory shows six names. The
// frame size stays at the plan's default, which the size checks below rely on.
krx_recording_plan recording(const std::string& path, uint32_t frames = 3) {
    krx_recording_plan plan;
    plan.path = path;
    plan.frame_count = frames;
    plan.audio = true;
    return plan;
}

// Names of a directory through a fresh opendir, "." and ".." left out;
// empty when it cannot be opened.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST_F(tool_attributes_test, du_counts_the_size_of_generated_files) {
    ASSERT_TRUE(fs.write_recording(recording("clip07.KRX")));
    ASSERT_TRUE(fs.mount());
    long long blocks = 0;
    for (const std::string& name : names_in(fs.mnt("clip07.KRX"))) {
        struct stat st;
        ASSERT_EQ(stat(fs.mnt("clip07.KRX/" + name).c_str(), &st), 0) << name;
        // Rounded up to whole 512-byte units: a frame of 65536 + 4096 = 69632 bytes gives 136
        // blocks, and a single byte would give 1.
        EXPECT_EQ(st.st_blocks, (st.st_size + 511) / 512) << name;
        blocks += st.st_blocks;
    }
    // Without this floor a mount that reported no sizes and no blocks would agree with itself.
    // Three frames alone make 408 blocks, and the other files come on top.
    EXPECT_GT(blocks, 3 * (65536 + 64 * 32 * 2) / 512);
    // du adds the directory's own blocks to those of its files, so the sums match only if the
    // directory itself reports none.
    process_result r = run_process({"du", "-s", "--block-size=512", fs.mnt("clip07.KRX")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::stoll(r.out), blocks) << r.out;
}

struct copy_in_case {
    const char* tool;
    std::vector<std::string> argv;  // the destination follows
};

// Straight after the tool is done, with nothing in between: the kernel is
// told to forget the file it saw being written.
TEST_F(tool_attributes_test, a_recording_copied_in_is_a_recording_directory_at_once) {
    ASSERT_TRUE(fs.write_recording(recording("../clip07.KRX")));
    ASSERT_TRUE(fs.write_source_file("sub/.keep", ""));
    ASSERT_TRUE(fs.mount());
    const std::string source = fs.root() + "/clip07.KRX";
    // With sh -c the source becomes $0 and the appended destination $1. rsync writes under a
    // temporary name and renames at the end, so there the recording appears by a rename.
    const copy_in_case cases[] = {
        {"cp", {"cp", source}},
        {"cp -a", {"cp", "-a", source}},
        {"rsync -a", {"rsync", "-a", source}},
        {"cat >", {"sh", "-c", "cat \"$0\" > \"$1\"", source}},
    };
    // Counts on through 4 tools, 2 directories and 3 rounds, giving c0 to c23, so no copy lands on
    // a name that was used before.
    int n = 0;
    for (const copy_in_case& c : cases) {
        for (const std::string dir : {"", "sub/"}) {
            for (int round = 0; round < 3; round++, n++) {
                const std::string name = dir + "c" + std::to_string(n) + ".KRX";
                std::vector<std::string> argv = c.argv;
                argv.push_back(fs.mnt(name));
                process_result r = run_process(argv);
                ASSERT_EQ(r.status, 0) << c.tool << ": " << r.err;
                struct stat st;
                ASSERT_EQ(stat(fs.mnt(name).c_str(), &st), 0) << c.tool << " " << name;
                EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.tool << " " << name;
                std::vector<std::string> listed = names_in(fs.mnt(name));
                const std::string stem = "c" + std::to_string(n);
                EXPECT_NE(std::find(listed.begin(), listed.end(), stem + "_000002.dng"), listed.end())
                    << c.tool << " " << name;
                EXPECT_EQ(fs.read_file(name + "/" + stem + "_000001.dng").value_or("").size(), 65536u + 64 * 32 * 2)
                    << c.tool << " " << name;
            }
        }
    }
}

TEST_F(tool_attributes_test, generated_names_of_a_long_recording_name_fit_and_stay_apart) {
    // With .KRX a name has 254 characters and is allowed, but 250 plus the 11 of _000000.dng makes
    // 261, over the limit of 255. Cutting the stem to 244 would leave only n's in both, so the
    // names must be shortened and still differ.
    const std::string common(245, 'n');
    const std::string first = common + "aaaaa", second = common + "bbbbb";  // 250-character stems
    ASSERT_TRUE(fs.write_recording(recording(first + ".KRX")));
    ASSERT_TRUE(fs.write_recording(recording(second + ".KRX")));
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--resolve-naming"}}) {
        ASSERT_TRUE(fs.mount(options));
        std::set<std::string> stems;
        for (const std::string& shown : names_in(fs.mnt())) {
            EXPECT_LE(shown.size(), 255u) << shown;
            std::vector<std::string> names = names_in(fs.mnt(shown));
            ASSERT_EQ(names.size(), 6u) << shown;  // sound, log, three frames, preview
            for (const std::string& name : names) EXPECT_LE(name.size(), 255u) << name;
            // The listing keeps the order readdir gives, so the third name is the first frame;
            // dropping the 11 characters of _000000.dng leaves the shortened stem.
            const std::string frame = names[2];
            stems.insert(frame.substr(0, frame.size() - 11));
            const std::string out = fs.root() + "/out";
            process_result r = run_process({"cp", "-a", fs.mnt(shown), out});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(names_in(out).size(), 6u);
            // cp -a makes out the copy only while out does not exist; left in place, the next copy
            // would land inside it and the count would be wrong.
            run_process({"rm", "-rf", out});
        }
        EXPECT_EQ(stems.size(), 2u) << "two recordings, two stems";
        ASSERT_TRUE(fs.unmount());
    }
}

}  // namespace
