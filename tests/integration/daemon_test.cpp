// Without -f the program daemonizes (fork, chdir to "/"): relative start-up
// paths must still work and the web panel must run in the daemon.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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

struct unmount_at_end {
    std::string point;
    ~unmount_at_end() { run_process({"fusermount", "-u", point}, 10); }
};

TEST(daemon, mounts_in_the_background_with_relative_paths_and_runs_the_panel) {
    if (!mounted_fs::fuse_available()) GTEST_SKIP() << "/dev/fuse is not available";
    mounted_fs fs;  // its directories only; this test starts the program itself
    ASSERT_TRUE(fs.write_source_file("hello.txt", "hi"));
    krx_recording_plan plan;
    plan.path = "clip07.KRX";
    plan.frame_count = 2;
    ASSERT_TRUE(fs.write_recording(plan));
    const int port = free_tcp_port();
    unmount_at_end unmount{fs.mnt()};

    process_result r =
        run_process({KRXFS_BINARY, "--krx_dir=src", "--port=" + std::to_string(port), "mnt"}, 30, fs.root());
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 500 && !fs.is_mounted(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs.is_mounted());
    EXPECT_EQ(fs.read_file("hello.txt"), std::optional<std::string>("hi"));
    EXPECT_EQ(fs.list("clip07.KRX")->size(), 4u);
    std::string reply = http_get(port, "/");
    EXPECT_EQ(reply.rfind("HTTP/1.", 0), 0u) << reply;
}

}  // namespace
