// What the program says when it starts in the foreground: one line with
// what is mounted where and the panel's address, and, when the panel cannot
// listen, why (the mount goes on without it).
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/loopback.h"
#include "support/mount_fixture.h"

namespace {

using startup_messages = mount_test;

TEST_F(startup_messages, one_line_names_source_mount_point_and_panel) {
    ASSERT_TRUE(fs.mount());
    EXPECT_EQ(fs.stdout_text(), "krxfs: " + fs.src() + " on " + fs.mnt() + ", panel on http://127.0.0.1:" +
                                    std::to_string(fs.port()) + "/\n");
}

// A socket that keeps a loopback port taken.
struct taken_port {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    taken_port() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
    }
    ~taken_port() { close(fd); }
};

TEST_F(startup_messages, a_panel_that_cannot_listen_is_named_with_its_reason_and_the_mount_goes_on) {
    taken_port taken;
    ASSERT_GT(taken.port, 0);
    const std::string in_use = "127.0.0.1:" + std::to_string(taken.port);
    const struct {
        std::string port;
        std::string message;
    } cases[] = {
        {std::to_string(taken.port), "krxfs: the panel cannot listen on " + in_use + ": Address already in use"},
        {"eighty", "krxfs: the panel cannot listen on eighty: not a port number or ADDRESS:PORT"},
        {"127.0.0.1:99999", "krxfs: the panel cannot listen on 127.0.0.1:99999: not a port number or ADDRESS:PORT"},
    };
    for (const auto& c : cases) {
        mounted_fs one;
        ASSERT_TRUE(one.write_source_file("hello.txt", "hi"));
        ASSERT_TRUE(one.mount({"--port=" + c.port})) << c.port;
        EXPECT_EQ(one.read_file("hello.txt"), std::optional<std::string>("hi")) << c.port;
        EXPECT_NE(one.stderr_text().find(c.message + "; mounting without it\n"), std::string::npos)
            << one.stderr_text().substr(0, 2000);
        EXPECT_EQ(one.stdout_text(), "krxfs: " + one.src() + " on " + one.mnt() + ", without the panel\n");
    }
}

}  // namespace
