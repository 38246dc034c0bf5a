// What lies in the source directory is not trusted: special files named
// like recordings never hang the mount, a planted index link is never
// written through, and a frame header that claims more than its payload
// holds cannot make the mount allocate it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "krx_writer/krx_block_builder.h"
#include "support/mount_fixture.h"
#include "support/subprocess.h"

namespace {

using untrusted_source_test = mount_test;

krx_recording_plan clip(const std::string& name, uint32_t frames) {
    krx_recording_plan plan;
    plan.path = name;
    plan.frame_count = frames;
    plan.width = 64;
    plan.height = 32;
    return plan;
}

// Peak resident memory of a process, in KiB (VmHWM).
long peak_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(untrusted_source_test, fifos_named_like_recording_files_never_hang) {
    ASSERT_TRUE(fs.write_recording(clip("clip.KRX", 3)));
    ASSERT_TRUE(fs.write_recording(clip("other.KRX", 2)));
    for (const char* name : {"x.KRX", "clip.K00", "clip.IDX", "other.IDX"})
        ASSERT_EQ(mkfifo(fs.src(name).c_str(), 0666), 0) << name;
    ASSERT_TRUE(fs.mount());
    // Each command must finish on its own; a hang is killed after 20 s.
    const char* commands[] = {
        "ls -l \"$MNT\"",
        "ls -l \"$MNT/clip.KRX\" \"$MNT/other.KRX\"",
        "cat \"$MNT/clip.KRX/clip_000002.dng\" \"$MNT/clip.KRX/_PREVIEW.gif\" \"$MNT/clip.KRX/clip.log\" > /dev/null",
        "cat \"$MNT/other.KRX/other_000001.dng\" > /dev/null",
        "curl -s -o /dev/null \"http://127.0.0.1:$PORT/\" || true",
    };
    for (const char* command : commands) {
        std::string script = "MNT='" + fs.mnt() + "' PORT=" + std::to_string(fs.port()) + "; " + command;
        process_result r = run_process({"sh", "-c", script}, 20);
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    }
    struct stat st;
    ASSERT_EQ(lstat(fs.mnt("x.KRX").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a FIFO shows as what it is";
    EXPECT_EQ(fs.list("clip.KRX")->size(), 5u) << "log, three frames, preview";
    std::string err = fs.stderr_text();
    EXPECT_NE(err.find("'" + fs.src("clip.K00") + "': not a regular file"), std::string::npos) << err;
    EXPECT_NE(err.find("'" + fs.src("clip.IDX") + "': not a regular file"), std::string::npos) << err;
}

TEST_F(untrusted_source_test, a_planted_index_link_is_replaced_and_its_target_kept) {
    ASSERT_TRUE(fs.write_recording(clip("clip.KRX", 2)));
    const std::string target = fs.root() + "/precious.txt";
    ASSERT_TRUE(fs.write_source_file("../precious.txt", "keep"));
    ASSERT_EQ(symlink(target.c_str(), fs.src("clip.IDX").c_str()), 0);
    mode_t old = umask(0);  // the mount inherits it
    testing::AssertionResult mounted = fs.mount();
    umask(old);
    ASSERT_TRUE(mounted);
    EXPECT_EQ(fs.list("clip.KRX")->size(), 4u);
    std::ifstream in(target);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep");
    struct stat st;
    ASSERT_EQ(lstat(fs.src("clip.IDX").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A few kilobytes on disk whose header claims a frame its payload cannot
// give: the frame, every other frame and the preview answer EIO, and the
// claimed size is never allocated (32767 x 32767 x 14 bits would be 2 GB
// per frame read, 11 GB for the preview if the header were believed).
struct crafted_frame {
    const char* name;
    uint16_t coding, width, height;
    const char* message;
};
const crafted_frame CRAFTED[] = {
    {"beyond", 0, 32767, 32767, "a frame of 32767x32767 is larger than any sensor makes"},
    {"short", 0, 4096, 4096, "a 4096x4096 frame of 14 bits needs 29360128 bytes, its payload holds 11000"},
    {"lzmabeyond", KRX_CODING_LZMA, 32767, 32767, "a frame of 32767x32767 is larger than any sensor makes"},
    // The stream ends with its marker after 11000 bytes yet declares the
    // whole frame: its tail would pass for black.
    {"lzmashort", KRX_CODING_LZMA, 4096, 4096, "LZMA payload decodes to 11000 bytes, the frame needs 29360128"},
};

TEST_F(untrusted_source_test, a_frame_its_payload_cannot_give_is_never_allocated_nor_served) {
    for (const crafted_frame& c : CRAFTED) {
        rawi_block r{};
        r.frame_width = c.width;
        r.frame_height = c.height;
        r.bits_per_pixel = 14;
        r.black_level = 2048;
        r.white_level = 15000;
        krx_bytes payload(11000, 0x55);
        if (c.coding == KRX_CODING_LZMA) {
            payload = lzma_payload(payload);
            const uint32_t whole = uint32_t((uint64_t(c.width) * c.height * 14 + 7) / 8);
            std::memcpy(payload.data(), &whole, 4);
        }
        std::vector<krx_bytes> blocks = {build_krxi(1, 0, c.coding, 0, 25, 1),
                                         build_record_block(KRX_TYPE_RAWI, 1, &r, sizeof r)};
        for (uint32_t f = 0; f < 3; f++) blocks.push_back(build_vidf(10 + f, f, payload));
        ASSERT_TRUE(write_blocks(fs.src(std::string(c.name) + ".KRX"), blocks));
    }
    ASSERT_TRUE(fs.mount());
    for (const crafted_frame& c : CRAFTED) {
        const std::string n = c.name;
        for (const std::string& file : {n + "_000000.dng", n + "_000002.dng", std::string("_PREVIEW.gif")}) {
            SCOPED_TRACE(n + ".KRX/" + file);
            const int fd = open(fs.mnt(n + ".KRX/" + file).c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            char buffer[4096];
            errno = 0;
            EXPECT_EQ(read(fd, buffer, sizeof buffer), -1) << "a frame that cannot be made is no file of zeros";
            EXPECT_EQ(errno, EIO);
            close(fd);
        }
        EXPECT_NE(fs.stderr_text().find(c.message), std::string::npos) << c.name;
    }
    const long peak = peak_kib(fs.pid());
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer holds up to 256 MiB of freed memory in quarantine.
    const long bound = (400 + 256) * 1024;
#else
    const long bound = 400 * 1024;
#endif
    EXPECT_LT(peak, bound) << "nothing of the claimed size was allocated";
    std::printf("peak resident memory %ld KiB\n", peak);
}

}  // namespace
