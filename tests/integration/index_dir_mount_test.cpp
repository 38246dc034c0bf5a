// With --index-dir the card stays as it was: listing, reading every kind of
// file and unmounting change nothing below the source directory, the index
// files land in the chosen directory (one per recording, also for
// recordings of the same name in different folders), and with an empty
// --index-dir= they are kept in memory only.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/mount_fixture.h"
#include "support/raw_decoder_tools.h"

namespace {

namespace fsys = std::filesystem;

// Every entry below a directory with its type, size, mode, times and bytes.
std::map<std::string, std::string> tree_state(const std::string& root) {
    std::map<std::string, std::string> state;
    for (const auto& e : fsys::recursive_directory_iterator(root)) {
        struct stat st;
        if (lstat(e.path().c_str(), &st) != 0) continue;
        std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                            std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
        if (S_ISREG(st.st_mode)) facts += " " + std::to_string(std::hash<std::string>()(read_whole_file(e.path())));
        state[fsys::relative(e.path(), root).string()] = facts;
    }
    return state;
}

class index_dir_mount : public mount_test {
protected:
    void SetUp() override {
        mount_test::SetUp();
        if (IsSkipped()) return;
        for (const char* name : {"clip.KRX", "day2/clip.KRX", "day2/b.krx"}) {
            krx_recording_plan p;
            p.path = name;
            p.frame_count = 4;
            p.audio = true;
            p.chunk_files = name[0] == 'd' ? 1 : 0;
            ASSERT_TRUE(fs.write_recording(p));
        }
        index_dir = fs.root() + "/indexes";
        fsys::create_directory(index_dir);
    }
    // Lists and reads every generated file of every recording, then unmounts.
    void use_the_mount() {
        for (const char* folder : {"", "day2"}) {
            std::optional<std::vector<std::string>> names = fs.list(folder);
            ASSERT_TRUE(names);
            for (const std::string& n : *names) {
                const std::string recording = std::string(folder) + (*folder ? "/" : "") + n;
                if (n.size() < 4 || (n.compare(n.size() - 4, 4, ".KRX") != 0 && n.compare(n.size() - 4, 4, ".krx") != 0))
                    continue;
                std::optional<std::vector<std::string>> files = fs.list(recording);
                ASSERT_TRUE(files) << recording;
                EXPECT_EQ(files->size(), 4u + 3u) << recording;  // frames, WAV, log, preview
                for (const std::string& f : *files) EXPECT_TRUE(fs.read_file(recording + "/" + f)) << f;
            }
        }
        EXPECT_TRUE(fs.unmount());
    }
    std::string index_dir;
};

TEST_F(index_dir_mount, the_source_stays_as_it_was) {
    const std::map<std::string, std::string> before = tree_state(fs.src());
    ASSERT_TRUE(fs.mount({"--index-dir=" + index_dir}));
    use_the_mount();
    EXPECT_EQ(tree_state(fs.src()), before);
    std::vector<std::string> indexes;
    for (const auto& e : fsys::directory_iterator(index_dir)) indexes.push_back(e.path().filename().string());
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<std::string>{"clip.IDX", "day2%2Fb.krx.IDX", "day2%2Fclip.IDX"}));

    // Mounted again, the saved indexes are used as they are.
    const std::map<std::string, std::string> saved = tree_state(index_dir);
    ASSERT_TRUE(fs.mount({"-o", "index-dir=" + index_dir}));
    use_the_mount();
    EXPECT_EQ(tree_state(index_dir), saved);
    EXPECT_EQ(tree_state(fs.src()), before);
}

TEST_F(index_dir_mount, an_empty_index_dir_keeps_indexes_in_memory) {
    const std::map<std::string, std::string> before = tree_state(fs.src());
    ASSERT_TRUE(fs.mount({"--index-dir="}));
    use_the_mount();
    EXPECT_EQ(tree_state(fs.src()), before);
    EXPECT_TRUE(fsys::is_empty(index_dir));
}

TEST_F(index_dir_mount, by_default_the_index_lies_beside_the_recording) {
    ASSERT_TRUE(fs.mount());
    use_the_mount();
    EXPECT_TRUE(fsys::exists(fs.src("clip.IDX")));
    EXPECT_TRUE(fsys::exists(fs.src("day2/clip.IDX")));
    EXPECT_TRUE(fsys::exists(fs.src("day2/b.krx.IDX")));
}

}  // namespace
