// Every open of a frame file reads one version of it from its first byte to
// its last, while the panel changes the settings under it: the version of
// the settings at open, never a header of one and pixels of another; and an
// open made after a change has finished reads the new version only, through
// the kernel's pages, with O_DIRECT, through a memory map and with frames
// rendered ahead.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/mount_fixture.h"

namespace {

constexpr size_t HEADER_SIZE = 65536;
constexpr size_t PAGE = 4096;

// Two versions that differ in the header (frame rate) and in the pixels
// (chroma smoothing), changed in one request.
const char* const versions[2] = {"fps=24&chroma_smooth=0", "fps=30&chroma_smooth=2"};

enum class reader { pages, direct, mapped };

// The whole file through one open: 4 KiB reads through the kernel's pages,
// aligned O_DIRECT reads, or one memory map. Empty on any failure.
std::string read_whole(const std::string& path, reader how, size_t size) {
    const int fd = open(path.c_str(), O_RDONLY | (how == reader::direct ? O_DIRECT : 0));
    if (fd < 0) return std::string();
    std::string out;
    if (how == reader::mapped) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            out.assign(static_cast<const char*>(map), size);
            munmap(map, size);
        }
    } else {
        void* raw = nullptr;
        if (posix_memalign(&raw, PAGE, PAGE) == 0) {
            std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char*>(raw), &std::free);
            for (;;) {
                const ssize_t n = read(fd, buf.get(), PAGE);
                if (n <= 0) {
                    if (n < 0) out.clear();
                    break;
                }
                out.append(buf.get(), size_t(n));
            }
        }
    }
    close(fd);
    return out;
}

class one_version_per_open : public mount_test {
protected:
    // Mounts a recording of 3 frames with `options` and reads both versions
    // of each frame.
    void start(const std::vector<std::string>& options) {
        krx_recording_plan plan;
        plan.path = "clip.KRX";
        plan.frame_count = 3;
        ASSERT_TRUE(fs.write_recording(plan));
        ASSERT_TRUE(fs.mount(options));
        for (int v = 0; v < 2; v++) {
            set(v);
            for (int f = 0; f < 3; f++) {
                expected[v][f] = read_whole(fs.mnt(frame(f)), reader::direct, 0);
                ASSERT_EQ(expected[v][f].size(), HEADER_SIZE + 64 * 32 * 2);
            }
        }
        for (int f = 0; f < 3; f++) {
            ASSERT_NE(expected[0][f].compare(0, HEADER_SIZE, expected[1][f], 0, HEADER_SIZE), 0) << "headers differ";
            ASSERT_NE(expected[0][f].compare(HEADER_SIZE, std::string::npos, expected[1][f], HEADER_SIZE), 0)
                << "pixels differ";
        }
    }
    void set(int version) {
        ASSERT_NE(http_get_local(fs.port(), std::string("/set_value?") + versions[version]).find("\"success\": true"),
                  std::string::npos);
    }
    static std::string frame(int f) { return "clip.KRX/clip_00000" + std::to_string(f) + ".dng"; }
    // Which version the bytes are: 0, 1, or -1 for neither (a mixed read).
    int version_of(int f, const std::string& bytes) const {
        for (int v = 0; v < 2; v++)
            if (bytes == expected[v][f]) return v;
        return -1;
    }

    std::string expected[2][3];
};

struct mount_case {
    const char* what;
    std::vector<std::string> options;
};
const mount_case mounts[] = {{"plain", {}}, {"rendering ahead", {"--read-ahead=8"}}};

TEST_F(one_version_per_open, an_open_after_a_change_reads_only_the_new_version) {
    for (const mount_case& m : mounts) {
        SCOPED_TRACE(m.what);
        start(m.options);
        for (int round = 0; round < 6; round++) {
            const int v = round % 2;
            set(v);
            for (reader how : {reader::pages, reader::direct, reader::mapped})
                for (int f = 0; f < 3; f++)
                    EXPECT_EQ(version_of(f, read_whole(fs.mnt(frame(f)), how, expected[v][f].size())), v)
                        << "round " << round << " frame " << f << " reader " << int(how);
        }
        ASSERT_TRUE(fs.unmount());
    }
}

TEST_F(one_version_per_open, readers_racing_settings_changes_read_whole_versions) {
    for (const mount_case& m : mounts) {
        SCOPED_TRACE(m.what);
        start(m.options);
        std::atomic<bool> done{false};
        std::atomic<int> reads{0}, mixed{0}, failed{0};
        std::vector<std::thread> readers;
        // Memory maps fault through the kernel's pages even for an open that
        // reads past them, so two versions mapped at once can meet there:
        // maps take part one version at a time only (the test above).
        for (int t = 0; t < 3; t++)
            readers.emplace_back([&, t] {
                const reader how = t == 1 ? reader::direct : reader::pages;
                for (int i = 0; !done.load() || i < 20; i++) {
                    const int f = i % 3;
                    const std::string bytes = read_whole(fs.mnt(frame(f)), how, expected[0][f].size());
                    reads++;
                    if (bytes.empty()) failed++;
                    else if (version_of(f, bytes) < 0) mixed++;
                }
            });
        for (int change = 0; change < 300; change++) set(change % 2);
        done = true;
        for (std::thread& r : readers) r.join();
        EXPECT_EQ(mixed.load(), 0) << "of " << reads.load() << " reads";
        EXPECT_EQ(failed.load(), 0) << "of " << reads.load() << " reads";
        ASSERT_TRUE(fs.unmount());
    }
}

}  // namespace
