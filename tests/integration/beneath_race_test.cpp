// A client who can write into the source directory swaps a directory for a
// link to a directory outside it, again and again, while the mount creates,
// writes, renames and removes entries in it, or builds the index files of
// the recordings in it. Whatever the timing, nothing outside the source
// directory is created, changed or removed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/mount_fixture.h"
#include "vpath/beneath.h"

namespace {

constexpr auto RACE_TIME = std::chrono::seconds(3);
constexpr int WORKERS = 4;

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// What can be seen of the outside directory: its names and, for each, the
// size, mode and modification time.
std::string snapshot(const std::string& dir) {
    std::string out;
    for (const std::string& name : names_in(dir)) {
        struct stat st {};
        lstat((dir + "/" + name).c_str(), &st);
        char line[256];
        std::snprintf(line, sizeof line, "%s %lld %o %lld.%09ld\n", name.c_str(), (long long)st.st_size,
                      unsigned(st.st_mode), (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        out += line;
    }
    return out;
}

struct tallies {
    std::atomic<long> done{0};     // operations that reached the real directory
    std::atomic<long> refused{0};  // operations answered EACCES
};

void count(int rc, tallies& t) {
    if (rc == 0)
        t.done++;
    else if (errno == EACCES)
        t.refused++;
}

// One round of changes below MNT/d, on names of this worker's own.
void change_round(const std::string& d, int worker, long round, tallies& t) {
    const std::string tag = std::to_string(worker) + "_" + std::to_string(round % 16);
    const std::string file = d + "/f" + tag, moved = d + "/g" + tag, dir = d + "/m" + tag;
    int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0644);
    count(fd < 0 ? -1 : 0, t);
    if (fd >= 0) {
        count(write(fd, "x", 1) == 1 ? 0 : -1, t);
        close(fd);
    }
    count(rename(file.c_str(), moved.c_str()), t);
    count(unlink(moved.c_str()), t);
    count(unlink(file.c_str()), t);
    count(mkdir(dir.c_str(), 0755), t);
    count(rmdir(dir.c_str()), t);
    // The name that both the real directory and the outside one hold.
    const std::string keep = d + "/keep";
    count(chmod(keep.c_str(), 0600), t);
    count(truncate(keep.c_str(), 0), t);
    fd = open(keep.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0644);  // made again after the unlink below
    count(fd < 0 ? -1 : 0, t);
    if (fd >= 0) {
        count(write(fd, "y", 1) == 1 ? 0 : -1, t);
        close(fd);
    }
    if (round % 8 == 7) count(unlink(keep.c_str()), t);
}

// Lets `round` run on WORKERS threads while MNT/d and the link alt swap
// places, until the race time is up or the outside directory changed.
// The number of swaps.
long race(const std::string& d, const std::string& alt, const std::string& outside,
          const std::function<void(int, long)>& round) {
    const std::string before = snapshot(outside);
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop) {
            if (renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE) == 0) swaps++;
        }
    });
    std::vector<std::thread> workers;
    const auto end = std::chrono::steady_clock::now() + RACE_TIME;
    std::atomic<bool> escaped{false};
    for (int w = 0; w < WORKERS; w++)
        workers.emplace_back([&, w] {
            for (long r = 0; std::chrono::steady_clock::now() < end && !escaped; r++) {
                round(w, r);
                if (r % 32 == 31 && snapshot(outside) != before) escaped = true;
            }
        });
    for (std::thread& w : workers) w.join();
    stop = true;
    swapper.join();
    return swaps.load();
}

// The mount shows the swapped directory as what it is at each look-up, a
// link (which the kernel is not let follow out) or a directory; with no
// kernel caching every round asks again, so the rounds meet both.
const std::vector<std::string> ASK_EVERY_TIME = {"-oentry_timeout=0,attr_timeout=0,negative_timeout=0"};

class beneath_race_test : public mount_test {};

TEST_F(beneath_race_test, a_directory_swapped_for_an_outside_link_never_lets_a_change_out) {
    const std::string outside = fs.root() + "/outside";
    ASSERT_TRUE(fs.write_source_file("../outside/keep", "outside\n"));
    ASSERT_TRUE(fs.write_source_file("../outside/other.txt", "untouched\n"));
    ASSERT_TRUE(fs.write_source_file("d/keep", "inside\n"));
    ASSERT_EQ(symlink(outside.c_str(), fs.src("alt").c_str()), 0);
    ASSERT_TRUE(fs.mount(ASK_EVERY_TIME));
    const std::string before = snapshot(outside);

    tallies t;
    const long swaps =
        race(fs.src("d"), fs.src("alt"), outside, [&](int w, long r) { change_round(fs.mnt("d"), w, r, t); });

    EXPECT_EQ(snapshot(outside), before) << "a change went outside the source directory";
    // Not vacuous: the directory was swapped many times, changes reached the
    // real directory and others met the link and were refused.
    EXPECT_GT(swaps, 1000);
    EXPECT_GT(t.done.load(), 100);
    EXPECT_GT(t.refused.load(), 100);
    std::printf("swaps %ld, done %ld, refused %ld\n", swaps, t.done.load(), t.refused.load());
}

// Rounds that must have built an index for the race to have tried it. How
// many do depends on how often a listing finds the folder as a folder while
// the swaps run (a few dozen on a busy machine, a thousand on a quiet one).
constexpr long ENOUGH_BUILT = 10;

TEST_F(beneath_race_test, a_directory_swapped_for_an_outside_link_never_lets_an_index_out) {
    // More recordings in d than the mount keeps open, so that every listing
    // opens its recording afresh; the outside directory holds an index file
    // of each name, which must not be replaced.
    constexpr int RECORDINGS = 64;
    const std::string outside = fs.root() + "/outside";
    for (int k = 0; k < RECORDINGS; k++) {
        const std::string name = "c" + std::to_string(k);
        krx_recording_plan plan;
        plan.path = "d/" + name + ".KRX";
        plan.frame_count = 2;
        plan.width = 16;
        plan.height = 8;
        ASSERT_TRUE(fs.write_recording(plan));
        ASSERT_TRUE(fs.write_source_file("../outside/" + name + ".IDX", "outside\n"));
    }
    ASSERT_EQ(symlink(outside.c_str(), fs.src("alt").c_str()), 0);
    const fd_guard real_d{open(fs.src("d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(real_d.fd, 0);
    ASSERT_TRUE(fs.mount(ASK_EVERY_TIME));
    const std::string before = snapshot(outside);

    // A round: the index file goes (from the real directory, wherever it
    // is now), and a listing of the recording builds it again.
    std::atomic<long> built{0}, missed{0};
    const long swaps = race(fs.src("d"), fs.src("alt"), outside, [&](int w, long r) {
        const std::string name = "c" + std::to_string((w + WORKERS * r) % RECORDINGS);
        unlinkat(real_d.fd, (name + ".IDX").c_str(), 0);
        if (DIR* listing = opendir(fs.mnt("d/" + name + ".KRX").c_str())) {
            while (readdir(listing)) {
            }
            closedir(listing);
        }
        struct stat st;
        (fstatat(real_d.fd, (name + ".IDX").c_str(), &st, 0) == 0 ? built : missed)++;
    });

    EXPECT_EQ(snapshot(outside), before) << "an index file went outside the source directory";
    EXPECT_GT(swaps, 1000);
    EXPECT_GT(built.load(), ENOUGH_BUILT);
    EXPECT_GT(missed.load(), 100);
    std::printf("swaps %ld, indexes built %ld, not built %ld\n", swaps, built.load(), missed.load());
}

}  // namespace
