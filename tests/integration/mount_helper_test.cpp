// mount(8) and /etc/fstab reach the program through the fuse package's
// mount.fuse: the source directory first, the mount point second, and the
// settings inside -o without their dashes. The program runs from the PATH
// and daemonizes, as it does at boot.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "render/tiff_reader.h"
#include "support/loopback.h"
#include "support/mount_fixture.h"
#include "support/subprocess.h"

namespace {

struct unmount_at_end {
    std::string point;
    ~unmount_at_end() { run_process({"fusermount", "-u", point}, 10); }
};

TEST(mount_helper, mount_fuse_with_a_source_and_settings_in_o) {
    if (!mounted_fs::fuse_available()) GTEST_SKIP() << "/dev/fuse is not available";
    if (run_process({"sh", "-c", "command -v mount.fuse"}, 10).status != 0) GTEST_SKIP() << "no mount.fuse";
    mounted_fs fs;  // its directories only; mount.fuse starts the program
    krx_recording_plan plan;
    plan.path = "clip07.KRX";
    plan.frame_count = 2;
    ASSERT_TRUE(fs.write_recording(plan));
    const int port = free_tcp_port();
    unmount_at_end unmount{fs.mnt()};

    std::string program_dir = KRXFS_BINARY;
    program_dir.resize(program_dir.rfind('/'));
    const std::string path = program_dir + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    process_result r = run_process({"env", "PATH=" + path, "mount.fuse", fs.src(), fs.mnt(), "-t", "fuse.krxfs", "-o",
                                    "port=" + std::to_string(port) + ",bad-pix,fps=50,deflicker=3000"},
                                   30);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (int i = 0; i < 500 && !fs.is_mounted(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs.is_mounted());

    EXPECT_EQ(fs.list("clip07.KRX")->size(), 4u);
    std::string values;
    for (int i = 0; i < 100 && values.empty(); i++) {
        values = http_get_local(port, "/get_value");
        if (values.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(values.find("{\"fps\": \"50.000000\", \"deflicker\": \"3000\", \"name_scheme\": 0, \"badpix\": 1,"),
              std::string::npos)
        << values;
    // The frames carry the frame rate given in -o.
    std::optional<std::string> frame = fs.read_file("clip07.KRX/clip07_000000.dng");
    ASSERT_TRUE(frame && frame->size() > 8);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frame->data());
    tiff_read_ifd ifd0;
    std::string error;
    ASSERT_TRUE(read_tiff_ifd(bytes, frame->size(), tiff_u32(bytes + 4), &ifd0, &error)) << error;
    const tiff_read_entry* rate = ifd0.find(0xC764);  // FrameRate
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(tiff_values(*rate), (std::vector<uint32_t>{50000, 1000}));
}

}  // namespace
