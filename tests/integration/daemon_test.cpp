// Without -f the program daemonizes (fork, chdir to "/"): relative start-up
// paths must still work and the web panel must run in the daemon. mount(8)
// and /etc/fstab start it that way through the fuse package's mount.fuse:
// the source directory first, the mount point second, the settings inside
// -o without their dashes, the program found on the PATH.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "render/tiff_reader.h"
#include "support/mount_fixture.h"
#include "support/subprocess.h"

namespace {

std::string http_get(int port, const std::string& uri) {
    for (int attempt = 0; attempt < 100; attempt++) {
        int fd = connect_local(port);
        if (fd >= 0) {
            std::string request = "GET " + uri + " HTTP/1.0\r\n\r\n";
            if (send(fd, request.data(), request.size(), 0) < 0) {
                close(fd);
                break;
            }
            std::string reply;
            char buffer[4096];
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, size_t(n));
            close(fd);
            return reply;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

// The program starts itself here; the fixture gives it the directories, a
// recording, a port, and unmounts at the end.
class daemon_mount : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mounted_fs::fuse_available()) GTEST_SKIP() << "/dev/fuse is not available";
        krx_recording_plan plan;
        plan.path = "clip07.KRX";
        plan.frame_count = 2;
        ASSERT_TRUE(fs.write_recording(plan));
        port = free_tcp_port();
    }
    void TearDown() override { run_process({"fusermount", "-u", fs.mnt()}, 10); }

    // The daemon's mount, once live.
    bool wait_until_mounted() {
        for (int i = 0; i < 500 && !fs.is_mounted(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs.is_mounted();
    }

    mounted_fs fs;
    int port = 0;
};

TEST_F(daemon_mount, mounts_in_the_background_with_relative_paths_and_runs_the_panel) {
    ASSERT_TRUE(fs.write_source_file("hello.txt", "hi"));
    process_result r =
        run_process({KRXFS_BINARY, "--krx_dir=src", "--port=" + std::to_string(port), "mnt"}, 30, fs.root());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(wait_until_mounted());
    EXPECT_EQ(fs.read_file("hello.txt"), std::optional<std::string>("hi"));
    EXPECT_EQ(fs.list("clip07.KRX")->size(), 4u);
    std::string reply = http_get(port, "/");
    EXPECT_EQ(reply.rfind("HTTP/1.", 0), 0u) << reply;
}

TEST_F(daemon_mount, mount_fuse_with_a_source_and_settings_in_o) {
    if (run_process({"sh", "-c", "command -v mount.fuse"}, 10).status != 0) GTEST_SKIP() << "no mount.fuse";
    std::string program_dir = KRXFS_BINARY;
    program_dir.resize(program_dir.rfind('/'));
    const std::string path = program_dir + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    process_result r = run_process({"env", "PATH=" + path, "mount.fuse", fs.src(), fs.mnt(), "-t", "fuse.krxfs", "-o",
                                    "port=" + std::to_string(port) + ",bad-pix,fps=50,deflicker=3000"},
                                   30);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(wait_until_mounted());

    EXPECT_EQ(fs.list("clip07.KRX")->size(), 4u);
    const std::string values = http_get(port, "/get_value");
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
