// The virtual tree through the kernel: recording directories, their
// generated files and attributes, display names, and real files passed
// through unchanged.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/statvfs.h>
#include <utime.h>

#include <algorithm>
#include <chrono>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <random>
#include <thread>

#include "support/mount_fixture.h"
#include "support/subprocess.h"

namespace {

// Writes small recordings and plain files into a source directory, mounts it, and compares what
// ordinary system calls return with values worked out from the recording plan. Most tests follow
// the same path: plan, write, mount, then list, stat or read. Some go back to the source directory
// to look at the index file or to change the recording under a running mount. Expected numbers
// rest on the layout of a frame file, 65536 bytes of header followed by two bytes per pixel.
krx_recording_plan recording(const std::string& path, uint32_t frames) {
    krx_recording_plan plan;
    plan.path = path;
    plan.frame_count = frames;
    return plan;
}

// Frames count from 0 and are padded to six digits, so 3 frames of "clip07" end with
// clip07_000002.dng. The buffer holds even the largest uint32_t: one underscore, ten digits, four
// letters of ending and the final zero are 16 characters.
std::vector<std::string> frame_names(const std::string& stem, uint32_t frames) {
    std::vector<std::string> names;
    char number[16];
    for (uint32_t i = 0; i < frames; i++) {
        std::snprintf(number, sizeof number, "_%06u.dng", i);
        names.push_back(stem + number);
    }
    return names;
}

// struct tm counts years from 1900 and months from 0, so 2016-02-19 is stored as 116, 1 and 19.
// The time is taken as standard time in the zone of the test process, which must be the program's
// zone too for the comparisons to hold.
time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = 0;
    return mktime(&t);
}

using namespace_test = mount_test;

TEST_F(namespace_test, a_recording_directory_lists_sound_log_frames_preview_then_companion_entries) {
    krx_recording_plan plan = recording("clip07.KRX", 4);
    plan.audio = true;
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.write_recording(recording("silent.KRX", 2)));
    ASSERT_TRUE(fs.write_source_file("clip07.KRD/notes.txt", "n"));
    ASSERT_TRUE(fs.mount());

    std::vector<std::string> expected = {"clip07.wav", "clip07.log"};
    for (const std::string& f : frame_names("clip07", 4)) expected.push_back(f);
    expected.push_back("_PREVIEW.gif");
    expected.push_back("notes.txt");
    // The list is compared unsorted, because the order of the entries is part of what is tested.
    EXPECT_EQ(fs.list("clip07.KRX"), expected);

    // This recording has no sound, so its list starts with the log and has no .wav entry.
    std::vector<std::string> silent = {"silent.log", "silent_000000.dng", "silent_000001.dng", "_PREVIEW.gif"};
    EXPECT_EQ(fs.list("silent.KRX"), silent);

    // The root shows both recordings as directories, the index files beside
    // them, and hides the companion directory.
    auto root = fs.list();
    ASSERT_TRUE(root);
    std::sort(root->begin(), root->end());
    // The two listings above have made the index files. Listed earlier, the root would not show
    // them yet.
    EXPECT_EQ(*root, (std::vector<std::string>{"clip07.IDX", "clip07.KRX", "silent.IDX", "silent.KRX"}));
    struct stat st;
    ASSERT_EQ(stat(fs.mnt("clip07.KRX").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(namespace_test, generated_sizes_follow_from_the_frame_size_without_rendering) {
    krx_recording_plan plan = recording("clip07.KRX", 1);
    plan.width = 1920;
    plan.height = 1080;
    ASSERT_TRUE(fs.write_recording(plan));
    // Sets the rights explicitly so that the umask of the test run cannot change the mode expected
    // below.
    ASSERT_EQ(chmod(fs.src("clip07.KRX").c_str(), 0644), 0);
    ASSERT_TRUE(fs.mount());
    struct stat st;
    ASSERT_EQ(stat(fs.mnt("clip07.KRX/clip07_000000.dng").c_str(), &st), 0);
    // 65536 + 1920 * 1080 * 2 = 4212736.
    EXPECT_EQ(st.st_size, 4212736);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0444u);  // the recording's rights without writing
    EXPECT_EQ(st.st_nlink, 1u);
    ASSERT_EQ(stat(fs.mnt("clip07.KRX/_PREVIEW.gif").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1317367);
    // The colon matters: without it the search would also hit krxfs_readdir lines.
    EXPECT_EQ(fs.stderr_text().find("krxfs_read:"), std::string::npos);  // nothing was read or rendered
}

TEST_F(namespace_test, frame_times_are_the_clock_of_the_recording_plus_the_frame_offset) {
    krx_recording_plan plan = recording("clip07.KRX", 5);
    plan.first_timestamp = 4000000;  // the clock block sits at 2 s, frame 0 at 4 s, 40 ms per frame
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    // This is the wall-clock time written in the recording's clock block. It holds for 2 s on the
    // recording's own time scale, so frame 0 at 4 s is two seconds later.
    const time_t clock = local_time(2016, 2, 19, 12, 34, 56);

    struct stat st;
    // The log is no frame, but it carries the time of frame 0.
    ASSERT_EQ(stat(fs.mnt("clip07.KRX/clip07.log").c_str(), &st), 0);  // frame 0
    EXPECT_EQ(st.st_mtim.tv_sec, clock + 2);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);

    // Each frame file has the time of its own frame.
    ASSERT_EQ(stat(fs.mnt("clip07.KRX/clip07_000003.dng").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, clock + 2);
    // Frame 3 lies 3 * 40 ms after frame 0, which makes 120 ms or 120000000 ns. The whole second
    // stays the same.
    EXPECT_EQ(st.st_mtim.tv_nsec, 120000000);
    EXPECT_EQ(st.st_atim.tv_nsec, st.st_mtim.tv_nsec);
    EXPECT_EQ(st.st_ctim.tv_sec, st.st_mtim.tv_sec);
    struct stat other;
    ASSERT_EQ(stat(fs.mnt("clip07.KRX/clip07_000001.dng").c_str(), &other), 0);
    EXPECT_EQ(other.st_mtim.tv_nsec, 40000000);
    EXPECT_EQ(other.st_size, st.st_size);
}

// A recording whose frame size changes after its third frame (a second
// raw image description): every frame file has the size, time and bytes
// of its own frame, whichever frame was asked for first.
TEST_F(namespace_test, each_frame_has_the_size_and_time_of_its_own_headers) {
    // Both takes are written outside the source directory, so the mount shows only the joined
    // file.
    krx_recording_plan narrow = recording(fs.root() + "/a.KRX", 3);
    krx_recording_plan wide = recording(fs.root() + "/b.KRX", 3);
    wide.width = 128;
    wide.height = 16;
    wide.first_timestamp = 10000000;  // its description and frames come after the first three
    ASSERT_TRUE(fs.write_recording(narrow));
    ASSERT_TRUE(fs.write_recording(wide));
    // One file: the first take, then the second without its file header.
    const std::string joined = read_text_file(narrow.path) + read_text_file(wide.path).substr(52);
    ASSERT_TRUE(fs.write_source_file("clip07.KRX", joined));
    ASSERT_TRUE(fs.mount());
    for (uint32_t first : {5u, 0u}) {  // which frame is asked for first does not matter
        SCOPED_TRACE(first);
        for (uint32_t k = 0; k < 6; k++) {
            // Walks all six frames starting at first: 5, 0, 1, 2, 3, 4 in the first pass and 0 to
            // 5 in the second.
            const uint32_t i = (first + k) % 6;
            const krx_recording_plan& take = i < 3 ? narrow : wide;
            const std::string name = "clip07.KRX/" + frame_names("clip07", 6)[i];
            struct stat st;
            ASSERT_EQ(stat(fs.mnt(name).c_str(), &st), 0) << i;
            EXPECT_EQ(st.st_size, off_t(65536 + take.width * take.height * 2)) << i;
            // The clock block of each take lies at half its first frame's time.
            const uint64_t elapsed = frame_timestamp(take, i % 3) - take.first_timestamp / 2;
            // Timestamps are in microseconds and only the part below one second is compared. Frame
            // 4 is the second frame of the wide take: 10040000 - 5000000 = 5040000, of which 40000
            // µs remain, or 40000000 ns.
            EXPECT_EQ(st.st_mtim.tv_nsec, long(elapsed % 1000000) * 1000) << i;
            std::optional<std::string> bytes = fs.read_file(name);
            ASSERT_TRUE(bytes) << i;
            EXPECT_EQ(bytes->size(), size_t(st.st_size)) << i;
        }
        // Mounting again starts the next pass with a program that has answered no question about
        // these frames, so another frame really comes first.
        ASSERT_TRUE(fs.unmount());
        ASSERT_TRUE(fs.mount());
    }
}

// Only the names the listing shows exist, before and after a frame was
// queried.
TEST_F(namespace_test, only_listed_generated_names_exist) {
    ASSERT_TRUE(fs.write_recording(recording("clip07.KRX", 3)));
    ASSERT_TRUE(fs.mount());
    // Near misses of real names: frame numbers from 3 on, which lie past the end, one digit too
    // many or too few, another case, another stem, and a sound file for a recording without sound.
    const char* absent[] = {"clip07_000009.dng", "clip07_000003.dng", "clip07_000010.dng", "clip07_0000001.dng",
                            "clip07_00001.dng",  "clip07_abc.dng",    "foo.dng",           "clip07_000001.DNG",
                            "other_000001.dng",  "clip07.wav",        "other.log",         "_preview.gif",
                            "clip07.txt"};
    struct stat st;
    // The first round asks before any frame is known, the second after the stat at the end of the
    // loop body. A cached record must not make a wrong name valid.
    for (int round = 0; round < 2; round++) {
        for (const char* name : absent) {
            errno = 0;
            EXPECT_EQ(stat(fs.mnt(std::string("clip07.KRX/") + name).c_str(), &st), -1) << name;
            EXPECT_EQ(errno, ENOENT) << name;
            EXPECT_FALSE(fs.read_file(std::string("clip07.KRX/") + name)) << name;
        }
        ASSERT_EQ(stat(fs.mnt("clip07.KRX/clip07_000000.dng").c_str(), &st), 0);  // the record is cached now
    }
    const std::vector<std::string> listed = fs.list("clip07.KRX").value_or(std::vector<std::string>{});
    // One log, three frames and the preview.
    EXPECT_EQ(listed.size(), 5u);
    for (const std::string& name : listed) EXPECT_EQ(stat(fs.mnt("clip07.KRX/" + name).c_str(), &st), 0) << name;
}

TEST_F(namespace_test, frame_attributes_follow_a_recording_that_was_indexed_anew) {
    ASSERT_TRUE(fs.write_recording(recording("clip07.KRX", 3)));
    ASSERT_TRUE(fs.mount());
    struct stat st;
    ASSERT_EQ(stat(fs.mnt("clip07.KRX/clip07_000000.dng").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 65536 + 64 * 32 * 2);
    krx_recording_plan wider = recording("clip07.KRX", 3);
    wider.width = 128;
    ASSERT_TRUE(fs.write_recording(wider));
    // The index still describes the narrower recording. With it gone, the program has to index the
    // new file, and the frame size grows from 69632 to 73728 bytes.
    ASSERT_EQ(unlink(fs.src("clip07.IDX").c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the kernel's attribute cache
    // Asks for frame 1, although only frame 0 was queried before the change: the new headers must
    // apply to the whole recording.
    ASSERT_EQ(stat(fs.mnt("clip07.KRX/clip07_000001.dng").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 65536 + 128 * 32 * 2);
}

TEST_F(namespace_test, a_recording_directory_has_the_times_of_the_recording_file) {
    ASSERT_TRUE(fs.write_recording(recording("clip07.KRX", 2)));
    const time_t when = local_time(2016, 2, 19, 10, 0, 0);
    struct utimbuf times = {when, when};
    ASSERT_EQ(utime(fs.src("clip07.KRX").c_str(), &times), 0);
    ASSERT_EQ(chmod(fs.src("clip07.KRX").c_str(), 0644), 0);
    ASSERT_TRUE(fs.mount());
    struct stat st;
    ASSERT_EQ(stat(fs.mnt("clip07.KRX").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Each class that may read also gets the right to enter: 0644 becomes 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // the recording's rights, entered where it is read
    EXPECT_EQ(st.st_nlink, 3u);
    EXPECT_EQ(st.st_mtime, when);
    EXPECT_EQ(st.st_atime, when);
}

TEST_F(namespace_test, the_debug_log_reads_its_text_and_is_empty_without_debug_blocks) {
    krx_recording_plan plan = recording("talk.KRX", 2);
    plan.debug_texts = {"first line\n", "second line\n"};
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.write_recording(recording("quiet.KRX", 2)));
    ASSERT_TRUE(fs.mount());
    EXPECT_EQ(fs.read_file("talk.KRX/talk.log"), std::optional<std::string>("first line\nsecond line\n"));
    struct stat st;
    ASSERT_EQ(stat(fs.mnt("talk.KRX/talk.log").c_str(), &st), 0);
    // The texts are joined without anything between them: 11 bytes and 12 bytes, line breaks
    // included.
    EXPECT_EQ(st.st_size, 23);
    ASSERT_EQ(stat(fs.mnt("quiet.KRX/quiet.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // An empty string inside the optional means that the file opened and had no bytes. A failed
    // read would give an empty optional and not match.
    EXPECT_EQ(fs.read_file("quiet.KRX/quiet.log"), std::optional<std::string>(""));
}

TEST_F(namespace_test, frame_reads_join_the_header_and_pixel_parts) {
    ASSERT_TRUE(fs.write_recording(recording("clip07.KRX", 2)));
    ASSERT_TRUE(fs.mount());
    std::optional<std::string> whole = fs.read_file("clip07.KRX/clip07_000001.dng");
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->size(), 65536u + 64 * 32 * 2);
    EXPECT_EQ(whole->substr(0, 2), "II");

    int fd = open(fs.mnt("clip07.KRX/clip07_000001.dng").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char piece[1000];
    // Reads across the seam at 65536: the first 536 bytes come from the header, the other 464 from
    // the pixels.
    ASSERT_EQ(pread(fd, piece, sizeof piece, 65000), 1000);
    EXPECT_EQ(std::string(piece, 1000), whole->substr(65000, 1000));
    // A read that starts before the end returns what is left. One that starts at the end or beyond
    // it returns 0 and no error.
    EXPECT_EQ(pread(fd, piece, sizeof piece, off_t(whole->size()) - 10), 10);
    EXPECT_EQ(pread(fd, piece, sizeof piece, off_t(whole->size())), 0);
    EXPECT_EQ(pread(fd, piece, sizeof piece, off_t(whole->size()) + 12345), 0);
    close(fd);
}

TEST_F(namespace_test, resolve_naming_shows_date_names_after_a_listing) {
    ASSERT_TRUE(fs.write_recording(recording("clip07.KRX", 2)));
    ASSERT_TRUE(fs.mount({"--resolve-naming"}));
    const std::string shown = "clip07_1_2016-02-19_0001_C0000";
    struct stat st;
    // The program learns which recording a display name stands for when it lists the folder, so
    // the same path fails here and works after the root listing.
    EXPECT_EQ(stat(fs.mnt(shown + "/" + shown + "_000000.dng").c_str(), &st), -1);  // nothing listed yet

    auto root = fs.list();
    ASSERT_TRUE(root);
    EXPECT_NE(std::find(root->begin(), root->end(), shown), root->end());
    // The display name replaces the file name in the listing, so the recording does not appear
    // twice.
    EXPECT_EQ(std::find(root->begin(), root->end(), "clip07.KRX"), root->end());
    ASSERT_EQ(stat(fs.mnt(shown + "/" + shown + "_000000.dng").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 65536 + 64 * 32 * 2);
    EXPECT_EQ(fs.list(shown), (std::vector<std::string>{shown + ".log", shown + "_000000.dng",
                                                        shown + "_000001.dng", "_PREVIEW.gif"}));
    std::optional<std::string> frame = fs.read_file(shown + "/" + shown + "_000001.dng");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 65536u + 64 * 32 * 2);
}

TEST_F(namespace_test, the_index_file_is_made_beside_the_recording_once_and_reused) {
    ASSERT_TRUE(fs.write_recording(recording("clip07.KRX", 6)));
    struct stat st;
    ASSERT_EQ(stat(fs.src("clip07.IDX").c_str(), &st), -1);
    ASSERT_TRUE(fs.mount());
    // One log, six frames and the preview.
    EXPECT_EQ(fs.list("clip07.KRX")->size(), 8u);
    struct stat made;
    ASSERT_EQ(stat(fs.src("clip07.IDX").c_str(), &made), 0);
    // Ends the program, so the second mount has nothing in memory and must rely on the index file
    // on disk.
    ASSERT_TRUE(fs.unmount());

    ASSERT_TRUE(fs.mount());
    EXPECT_EQ(fs.list("clip07.KRX")->size(), 8u);
    ASSERT_EQ(stat(fs.mnt("clip07.KRX/clip07_000005.dng").c_str(), &st), 0);
    struct stat reused;
    ASSERT_EQ(stat(fs.src("clip07.IDX").c_str(), &reused), 0);
    // A replaced file would have another inode, and one rewritten in place another modification
    // time. Comparing both, down to the nanosecond, covers either way of making the index again.
    EXPECT_EQ(reused.st_ino, made.st_ino);
    EXPECT_EQ(reused.st_mtim.tv_sec, made.st_mtim.tv_sec);
    EXPECT_EQ(reused.st_mtim.tv_nsec, made.st_mtim.tv_nsec);
}

TEST_F(namespace_test, real_files_pass_through_byte_for_byte) {
    // The odd 17 bytes keep the size off every block boundary, so the last read is a short one.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& c : data) c = char(random());
    ASSERT_TRUE(fs.write_source_file("sub/deeper/blob.bin", data));
    ASSERT_TRUE(fs.write_source_file("sub/empty.txt", ""));
    ASSERT_TRUE(fs.mount());
    EXPECT_EQ(fs.read_file("sub/deeper/blob.bin"), std::optional<std::string>(data));
    EXPECT_EQ(fs.read_file("sub/empty.txt"), std::optional<std::string>(""));
    int fd = open(fs.mnt("sub/deeper/blob.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char piece[4096];
    // The start, an unaligned offset, one past the first mebibyte, and one so close to the end
    // that only 100 of the 4096 bytes can be returned.
    for (off_t offset : {off_t(0), off_t(1), off_t(1 << 20) + 3, off_t(data.size()) - 100}) {
        ssize_t n = pread(fd, piece, sizeof piece, offset);
        ASSERT_EQ(n, std::min<ssize_t>(sizeof piece, ssize_t(data.size()) - offset));
        EXPECT_EQ(std::string(piece, size_t(n)), data.substr(size_t(offset), size_t(n)));
    }
    close(fd);
    struct stat real, shown;
    ASSERT_EQ(stat(fs.src("sub/deeper/blob.bin").c_str(), &real), 0);
    ASSERT_EQ(stat(fs.mnt("sub/deeper/blob.bin").c_str(), &shown), 0);
    EXPECT_EQ(shown.st_size, real.st_size);
    EXPECT_EQ(shown.st_mode, real.st_mode);
    EXPECT_EQ(shown.st_mtime, real.st_mtime);
    EXPECT_EQ(shown.st_uid, real.st_uid);
}

TEST_F(namespace_test, threads_listing_and_stating_at_once_see_the_same_answers) {
    ASSERT_TRUE(fs.write_recording(recording("a.KRX", 40)));
    ASSERT_TRUE(fs.write_recording(recording("b.KRX", 25)));
    ASSERT_TRUE(fs.write_source_file("plain/file.txt", "x"));
    ASSERT_TRUE(fs.mount());

    // Turns a directory into one text with the name, stat result, size and modification time of
    // each entry in listing order, so that a single string comparison finds any difference between
    // threads.
    auto snapshot = [&](const std::string& dir) {
        std::string text;
        for (const std::string& name : fs.list(dir).value_or(std::vector<std::string>{})) {
            struct stat st;
            int rc = stat(fs.mnt(dir + "/" + name).c_str(), &st);
            text += name + " " + std::to_string(rc) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
        }
        return text;
    };
    const std::vector<std::string> dirs = {"a.KRX", "b.KRX", "plain"};
    // All eight slots exist before the first thread starts, and each thread appends only to its
    // own, so no lock is needed. Nothing has been listed before, so the threads may also meet
    // while the recordings are first indexed.
    std::vector<std::vector<std::string>> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; round++)
                for (const std::string& dir : dirs) seen[t].push_back(snapshot(dir));
        });
    // The results may be read only after every thread has ended.
    for (std::thread& t : threads) t.join();
    const std::vector<std::string> first = seen[0];
    // Ten rounds over three directories.
    ASSERT_EQ(first.size(), 30u);
    // Equal snapshots would prove nothing if all were empty. This shows that the last of the 40
    // frames was listed and that its stat succeeded.
    EXPECT_NE(first[0].find("a_000039.dng 0 "), std::string::npos);
    // Entry i belongs to directory i % 3, so entries 0, 3, 6 and so on are all a.KRX. Each is held
    // against the first round of thread 0, which also compares that thread's later rounds with its
    // first.
    for (size_t t = 0; t < seen.size(); t++)
        for (size_t i = 0; i < first.size(); i++) EXPECT_EQ(seen[t][i], first[i % dirs.size()]) << t << " " << i;
}

TEST_F(namespace_test, names_with_blanks_utf8_and_long_components) {
    // With ".txt" the name has 255 bytes, the longest that common Linux file systems allow for one
    // component.
    const std::string long_name(251, 'n');
    const std::string utf8 = "Szene \xC3\xBC \xE2\x82\xAC";  // "Szene ü €"
    ASSERT_TRUE(fs.write_source_file(utf8 + "/" + long_name + ".txt", "long"));
    ASSERT_TRUE(fs.write_source_file("with blank.txt", "blank"));
    // The stem of this recording has a blank and a two-byte letter, and it must reappear unchanged
    // in each generated name below.
    ASSERT_TRUE(fs.write_recording(recording(utf8 + "/Take 1 \xC3\xA9.KRX", 2)));
    ASSERT_TRUE(fs.mount());
    EXPECT_EQ(fs.read_file(utf8 + "/" + long_name + ".txt"), std::optional<std::string>("long"));
    EXPECT_EQ(fs.read_file("with blank.txt"), std::optional<std::string>("blank"));
    const std::string take = utf8 + "/Take 1 \xC3\xA9.KRX";
    EXPECT_EQ(fs.list(take), (std::vector<std::string>{"Take 1 \xC3\xA9.log", "Take 1 \xC3\xA9_000000.dng",
                                                       "Take 1 \xC3\xA9_000001.dng", "_PREVIEW.gif"}));
    std::optional<std::string> frame = fs.read_file(take + "/Take 1 \xC3\xA9_000001.dng");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 65536u + 64 * 32 * 2);
}

TEST_F(namespace_test, a_directory_named_like_a_recording_is_shown_and_does_no_harm) {
    ASSERT_TRUE(fs.write_source_file("folder.krx/inside.txt", "i"));
    ASSERT_TRUE(fs.write_source_file("ok.txt", "ok"));
    ASSERT_TRUE(fs.mount());
    struct stat st;
    ASSERT_EQ(stat(fs.mnt("folder.krx").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only files are recordings: the directory shows as what it is.
    EXPECT_EQ(fs.list("folder.krx"), (std::vector<std::string>{"inside.txt"}));
    EXPECT_EQ(fs.read_file("folder.krx/inside.txt"), std::optional<std::string>("i"));
    // No frame may be made up from the directory's name.
    EXPECT_FALSE(fs.read_file("folder.krx/folder_000000.dng"));
    EXPECT_EQ(fs.read_file("ok.txt"), std::optional<std::string>("ok"));  // still mounted and serving
}

TEST_F(namespace_test, companion_directories_cannot_be_listed_through_the_mount) {
    ASSERT_TRUE(fs.write_recording(recording("clip07.KRX", 1)));
    ASSERT_TRUE(fs.write_source_file("clip07.KRD/notes.txt", "n"));
    ASSERT_TRUE(fs.mount());
    // The listing fails with ENOENT, which the C library reads as an empty
    // (removed) directory.
    EXPECT_EQ(fs.list("clip07.KRD"), std::vector<std::string>{});
    // The log line proves that the request reached the program, so the empty list is its answer
    // and not the kernel's.
    EXPECT_NE(fs.stderr_text().find("krxfs_readdir: '/clip07.KRD'"), std::string::npos);
    // The same file can still be reached through the recording directory.
    EXPECT_EQ(fs.read_file("clip07.KRX/notes.txt"), std::optional<std::string>("n"));
}

// 512-byte blocks, counting the space of the source directory's file system:
// tools that check for room before saving into a recording directory must
// find the room that its companion directory has.
TEST_F(namespace_test, statfs_reports_the_room_of_the_source_in_512_byte_blocks) {
    ASSERT_TRUE(fs.mount());
    struct statvfs st, source;
    ASSERT_EQ(statvfs(fs.mnt().c_str(), &st), 0);
    ASSERT_EQ(statvfs(fs.src().c_str(), &source), 0);
    EXPECT_EQ(st.f_bsize, 512u);
    // f_blocks counts units of f_frsize, which may differ between the two file systems: 4096-byte
    // units give an eighth of the count that 512-byte units give. Only the products in bytes can
    // be compared.
    const double source_bytes = double(source.f_blocks) * double(source.f_frsize);
    EXPECT_NEAR(double(st.f_blocks) * double(st.f_frsize), source_bytes, source_bytes * 0.01);
    EXPECT_GT(st.f_bavail, 0u);
    EXPECT_EQ(st.f_namemax, source.f_namemax);
}

}  // namespace
