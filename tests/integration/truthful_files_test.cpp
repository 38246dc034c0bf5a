// The mount says only what is so: only frames that exist, listings and
// attributes that agree, failures that are errors, recordings that changed
// read as they are now, and frames that keep their numbers when a chunk
// file is gone. Tried with the tools users have: ffmpeg, cp, ls, plain
// reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krx_writer/krx_block_builder.h"
#include "support/mount_fixture.h"
#include "support/subprocess.h"
#include "support/whole_reads.h"
#include "support/tool_runner.h"

namespace {


using truthful_files_test = mount_test;

// Small 32x16 frames without sound: the directory then holds the frames plus a log and a preview,
// which is why tests expect 3 + 2 names; turning audio on adds the sound file and makes it + 3.
// chunk_files counts the files beside the .KRX, so 2 gives .K00 and .K01.
krx_recording_plan clip(const std::string& name, uint32_t frames, int chunk_files = 0) {
    krx_recording_plan plan;
    plan.path = name;
    plan.frame_count = frames;
    plan.width = 32;
    plan.height = 16;
    plan.chunk_files = chunk_files;
    return plan;
}

// The stem may carry a directory: clip.KRX/clip and 2 give clip.KRX/clip_000002.dng. The buffer
// holds 63 characters and the suffix takes 11, so a stem may have at most 52; snprintf cuts
// anything longer.
std::string frame_name(const std::string& stem, uint32_t n) {
    char name[64];
    snprintf(name, sizeof name, "%s_%06u.dng", stem.c_str(), n);
    return name;
}

// Counts hits that do not overlap, resuming behind each one. The text looked for must not be
// empty, or the search would never move on.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
    return n;
}

// A recording told apart from clip()'s by its identifier and its pixels.
krx_recording_plan other_take(const std::string& name, uint32_t frames, uint64_t id, uint16_t base) {
    krx_recording_plan plan = clip(name, frames);
    plan.recording_id = id;
    // base is captured by value because the plan outlives this call. With base 3000 the first
    // pixel of frame 2 is 3020 and that of frame 3 is 3030.
    plan.pixels = [base](uint32_t f, uint32_t x, uint32_t y) { return uint16_t(base + f * 10 + x + y); };
    return plan;
}

// The frames `numbers` of recording directory `dir` (stem `stem`) read
// through the mount hold the pixels of `plan`.
void expect_frames(const mounted_fs& fs, const std::string& dir, const std::string& stem,
                   const krx_recording_plan& plan, const std::vector<uint32_t>& numbers) {
    for (uint32_t i : numbers) {
        read_result r = read_through(fs.mnt(dir + "/" + frame_name(stem, i)));
        EXPECT_EQ(r.error, 0) << dir << " frame " << i;
        EXPECT_EQ(pixels(r.bytes), frame_samples(plan, i)) << dir << " frame " << i;
    }
}

// What the kernel and our own cache may still believe lasts a second.
void let_caches_expire() { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); }

TEST_F(truthful_files_test, ffmpeg_finds_exactly_the_frames_and_cp_of_a_frame_past_the_end_fails) {
    if (!tool_available("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    krx_recording_plan plan = clip("clip.KRX", 3);
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    struct stat st;
    ASSERT_EQ(stat(fs.mnt("clip.KRX/clip_000000.dng").c_str(), &st), 0);  // one frame queried: none more exist
    const std::string out = fs.root() + "/seq";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // ffmpeg finds the end of a numbered sequence by testing which files exist, so a mount that
    // confirmed a frame it does not have would lengthen the sequence. With -c copy the files pass
    // through undecoded and can be compared byte for byte.
    process_result r = run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", fs.mnt("clip.KRX/clip_%06d.dng"),
                                    "-c", "copy", "-f", "image2", out + "/f_%06d.dng"},
                                   60);
    EXPECT_EQ(r.status, 0) << r.err;
    for (uint32_t i = 0; i < 3; i++) {
        char name[32];
        // ffmpeg numbers its output from 1 and the mount its frames from 0, so frame 0 is compared
        // with f_000001.dng.
        snprintf(name, sizeof name, "/f_%06u.dng", i + 1);
        read_result copied = read_through(out + name);
        EXPECT_EQ(copied.bytes, read_through(fs.mnt(frame_name("clip.KRX/clip", i))).bytes) << name;
    }
    EXPECT_NE(access((out + "/f_000004.dng").c_str(), F_OK), 0) << "no fourth frame";

    const std::string past = fs.root() + "/past.dng";
    r = run_process({"cp", fs.mnt("clip.KRX/clip_000003.dng"), past});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(access(past.c_str(), F_OK), 0) << "cp left a file";
}

TEST_F(truthful_files_test, a_file_that_is_no_recording_lists_nothing_and_says_why_once) {
    ASSERT_TRUE(fs.write_source_file("random.KRX", std::string(5000, '\x5a')));
    ASSERT_TRUE(fs.write_source_file("empty.KRX", ""));
    krx_recording_plan cut = clip("cut.KRX", 2);
    ASSERT_TRUE(fs.write_recording(cut));
    ASSERT_EQ(truncate(fs.src("cut.KRX").c_str(), 300), 0);  // before its first frame
    // The companion directory of a recording that cannot be read: its files must go on showing
    // even though nothing is generated.
    ASSERT_TRUE(fs.write_source_file("cut.KRD/notes.txt", "n"));
    ASSERT_TRUE(fs.mount());
    // Three rounds of listing, so a reason reported per listing would be counted three times
    // below.
    for (int round = 0; round < 3; round++) {
        process_result ls = run_process({"ls", "-l", fs.mnt("random.KRX"), fs.mnt("empty.KRX"), fs.mnt("cut.KRX")});
        EXPECT_EQ(ls.status, 0) << ls.err;
        // ls -l prints question marks for a name that is listed but whose attributes cannot be
        // had.
        EXPECT_EQ(ls.out.find('?'), std::string::npos) << ls.out;
        EXPECT_EQ(fs.list("random.KRX"), std::vector<std::string>{});
        EXPECT_EQ(fs.list("empty.KRX"), std::vector<std::string>{});
        EXPECT_EQ(fs.list("cut.KRX"), std::vector<std::string>{"notes.txt"});
        struct stat st;
        EXPECT_NE(stat(fs.mnt("cut.KRX/cut.log").c_str(), &st), 0);
        EXPECT_NE(stat(fs.mnt("cut.KRX/_PREVIEW.gif").c_str(), &st), 0);
    }
    const std::string err = fs.stderr_text();
    for (const char* name : {"random.KRX", "empty.KRX", "cut.KRX"}) {
        const std::string line = "'" + fs.src(name) + "' is not a readable recording: ";
        EXPECT_EQ(count_of(err, line), 1u) << name << "\n" << err;
    }
}

TEST_F(truthful_files_test, a_recording_that_is_gone_answers_errors_not_empty_files) {
    krx_recording_plan plan = clip("clip.KRX", 3, 1);
    plan.audio = true;
    plan.debug_texts = {"boot"};
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    ASSERT_EQ(fs.list("clip.KRX")->size(), 6u);
    // Files opened before the recording's files are taken away.
    int frame = open(fs.mnt("clip.KRX/clip_000001.dng").c_str(), O_RDONLY);
    int wav = open(fs.mnt("clip.KRX/clip.wav").c_str(), O_RDONLY);
    int log = open(fs.mnt("clip.KRX/clip.log").c_str(), O_RDONLY);
    ASSERT_GE(frame, 0);
    ASSERT_GE(wav, 0);
    ASSERT_GE(log, 0);
    // Both files of the recording move out of the source directory, still whole, so a descriptor
    // already open on them can go on reading.
    ASSERT_EQ(rename(fs.src("clip.KRX").c_str(), (fs.root() + "/clip.KRX").c_str()), 0);
    ASSERT_EQ(rename(fs.src("clip.K00").c_str(), (fs.root() + "/clip.K00").c_str()), 0);
    let_caches_expire();
    char buf[4096];
    const struct {
        const char* what;
        int fd;
        const char* first_bytes;
    } opened[] = {{"frame", frame, "II*"}, {"wav", wav, "RIFF"}, {"log", log, "boot"}};
    for (const auto& o : opened) {
        // An open reads the version it was opened on to its end, through
        // the files it holds; never zeros that pass for content. A read past
        // the size the kernel knows asks for the attributes first, which are
        // gone (ENOENT).
        errno = 0;
        const ssize_t n = pread(o.fd, buf, sizeof buf, 0);
        if (n < 0) {
            EXPECT_EQ(errno, ENOENT) << o.what << ": " << std::strerror(errno);
        } else {
            // An empty read gives an empty string, in which nothing is found, so it fails here:
            // end of file at offset 0 would pass for an empty file. II* is matched without a
            // fourth byte, which is zero in a little-endian TIFF header.
            EXPECT_EQ(std::string(buf, std::min<size_t>(size_t(n), 4)).find(o.first_bytes), 0u) << o.what;
        }
        close(o.fd);
    }
    const std::string copy = fs.root() + "/copy.dng";
    process_result cp = run_process({"cp", fs.mnt("clip.KRX/clip_000002.dng"), copy});
    EXPECT_NE(cp.status, 0);
    struct stat st;
    // cp may have made its target before the read failed, so an empty file is allowed, but not one
    // with bytes in it.
    EXPECT_TRUE(stat(copy.c_str(), &st) != 0 || st.st_size == 0) << "nothing that passes for a frame";
    errno = 0;
    EXPECT_NE(stat(fs.mnt("clip.KRX/clip_000002.dng").c_str(), &st), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(truthful_files_test, a_frame_that_cannot_be_decoded_is_an_error) {
    // Frame 1 of an LZMA recording has a corrupt stream.
    krx_recording_plan plan = clip("clip.KRX", 3);
    plan.video_coding = KRX_CODING_LZMA;
    ASSERT_TRUE(fs.write_recording(plan));
    std::string bytes = read_text_file(fs.src("clip.KRX"));
    const std::string vidf = "VIDF";
    // Frame 0 has the first VIDF tag, frame 1 the second; searching from first + 4 steps over the
    // first.
    size_t first = bytes.find(vidf), second = bytes.find(vidf, first + 4);
    ASSERT_NE(second, std::string::npos);
    // Overwrites up to 51 bytes, starting 41 past the beginning of the tag. The tag and the bytes
    // just after it stay intact, so the damage lies inside the block.
    for (size_t i = second + 32 + 9; i < second + 32 + 60 && i < bytes.size(); i++) bytes[i] = char(i * 37);
    ASSERT_TRUE(write_bytes(fs.src("clip.KRX"), bytes.data(), bytes.size()));
    ASSERT_TRUE(fs.mount());
    read_result broken = read_through(fs.mnt("clip.KRX/clip_000001.dng"));
    EXPECT_EQ(broken.error, EIO);
    process_result cp = run_process({"cp", fs.mnt("clip.KRX/clip_000001.dng"), fs.root() + "/x.dng"});
    EXPECT_NE(cp.status, 0);
    EXPECT_EQ(read_through(fs.mnt("clip.KRX/clip_000002.dng")).error, 0);
    EXPECT_NE(fs.stderr_text().find("process_frame: " + fs.src("clip.KRX") + ": frame 1 cannot be decoded"),
              std::string::npos)
        << fs.stderr_text();
}

TEST_F(truthful_files_test, frames_keep_their_numbers_when_a_chunk_file_is_gone) {
    // Frames lie round robin in clip.KRX, clip.K00 and clip.K01.
    krx_recording_plan plan = clip("clip.KRX", 9, 2);
    plan.audio = true;
    ASSERT_TRUE(fs.write_recording(plan));
    ASSERT_TRUE(fs.mount());
    // Listed while all files are there, so the index that later supplies the numbers covers all
    // nine frames.
    ASSERT_EQ(fs.list("clip.KRX")->size(), 9u + 3u);
    ASSERT_EQ(unlink(fs.src("clip.K01").c_str()), 0);
    let_caches_expire();
    EXPECT_EQ(fs.list("clip.KRX")->size(), 9u + 3u) << "numbering by the index";
    for (uint32_t i = 0; i < 9; i++) {
        read_result r = read_through(fs.mnt(frame_name("clip.KRX/clip", i)));
        // Frames 2, 5 and 8 lay in clip.K01. They must fail under their own numbers; closing the
        // gap would show frame 3 as frame 2.
        if (i % 3 == 2) {
            EXPECT_EQ(r.error, EIO) << i;
        } else {
            EXPECT_EQ(r.error, 0) << i;
            EXPECT_EQ(pixels(r.bytes), frame_samples(plan, i)) << "frame " << i << " keeps its number";
        }
    }
    // The audio after the first packet in the missing file cannot be told.
    process_result cp = run_process({"cp", fs.mnt("clip.KRX/clip.wav"), fs.root() + "/clip.wav"});
    EXPECT_NE(cp.status, 0);
    int wav = open(fs.mnt("clip.KRX/clip.wav").c_str(), O_RDONLY);
    ASSERT_GE(wav, 0);
    char head[1690];
    EXPECT_EQ(pread(wav, head, sizeof head, 0), ssize_t(sizeof head)) << "the header is still there";
    close(wav);
}

TEST_F(truthful_files_test, a_recording_copied_over_another_reads_as_the_new_one) {
    krx_recording_plan old_take = clip("clip.KRX", 3);
    ASSERT_TRUE(fs.write_recording(old_take));
    // The new take carries the old one's identifier, so the identifier cannot reveal the exchange;
    // frame count and pixels tell the two apart here.
    krx_recording_plan new_take = other_take(fs.root() + "/new/clip.KRX", 5, old_take.recording_id, 3000);
    ASSERT_TRUE(fs.write_recording(new_take));
    ASSERT_TRUE(fs.mount());
    ASSERT_EQ(fs.list("clip.KRX")->size(), 3u + 2u);
    ASSERT_EQ(read_through(fs.mnt("clip.KRX/clip_000002.dng")).error, 0);
    // As cp -p would: the new file's times are older than the index.
    process_result cp = run_process({"cp", "-p", new_take.path, fs.src("clip.KRX")});
    ASSERT_EQ(cp.status, 0) << cp.err;
    let_caches_expire();
    EXPECT_EQ(fs.list("clip.KRX")->size(), 5u + 2u);
    // Frame 2 was read from the old take before the copy, so a kept result would show here; frame
    // 4 exists only in the new one.
    expect_frames(fs, "clip.KRX", "clip", new_take, {0, 2, 4});
}

TEST_F(truthful_files_test, an_index_of_another_recording_beside_it_is_not_used) {
    krx_recording_plan a = clip("a.KRX", 4);
    // Same frame count as a.KRX but another identifier, so an index taken for the wrong recording
    // would not show in the number of names.
    krx_recording_plan b = other_take("b.KRX", 4, 0xB0B, 5000);
    ASSERT_TRUE(fs.write_recording(a));
    ASSERT_TRUE(fs.write_recording(b));
    ASSERT_TRUE(fs.mount());
    ASSERT_EQ(fs.list("b.KRX")->size(), 4u + 2u);  // b.IDX is made
    // Copied before this test asks for anything in a.KRX, so the foreign index is already there on
    // its first request.
    process_result cp = run_process({"cp", fs.src("b.IDX"), fs.src("a.IDX")});
    ASSERT_EQ(cp.status, 0);
    expect_frames(fs, "a.KRX", "a", a, {0, 1, 2, 3});
}

TEST_F(truthful_files_test, clip_KRX_and_clip_krx_have_an_index_each) {
    // The source directory must tell upper from lower case, or the second recording would replace
    // the first. Both use the stem clip, so the indexes cannot both be called clip.IDX.
    krx_recording_plan upper = clip("clip.KRX", 2);
    krx_recording_plan lower = other_take("clip.krx", 4, 0x10E, 6000);
    ASSERT_TRUE(fs.write_recording(upper));
    ASSERT_TRUE(fs.write_recording(lower));
    ASSERT_TRUE(fs.mount());
    // The second round asks for each recording after the other has been served, so an index they
    // overwrote in turn would give the wrong count or pixels.
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(fs.list("clip.krx")->size(), 4u + 2u);
        EXPECT_EQ(fs.list("clip.KRX")->size(), 2u + 2u);
        expect_frames(fs, "clip.krx", "clip", lower, {3});
        expect_frames(fs, "clip.KRX", "clip", upper, {1});
    }
    EXPECT_EQ(access(fs.src("clip.IDX").c_str(), F_OK), 0);
    EXPECT_EQ(access(fs.src("clip.krx.IDX").c_str(), F_OK), 0);
}

}  // namespace
