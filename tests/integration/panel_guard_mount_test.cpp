// The mounted program's panel: on loopback it answers its own host names
// only; on an address the user opened to the network it serves any Host and
// says on start-up that it has no authentication.
#include "support/mount_fixture.h"
#include "webgui/panel_http_client.h"

namespace {

TEST_F(mount_test, panel_host_check_and_network_warning_follow_the_listening_address) {
    const std::string warning = "is open to the network without authentication";
    struct {
        const char* address;  // before ":PORT"; nullptr: a bare port
        int foreign_host_status;
        bool warns;
    } cases[] = {
        {nullptr, 403, false},
        {"127.0.0.1", 403, false},
        {"0.0.0.0", 200, true},
    };
    for (const auto& c : cases) {
        mounted_fs panel_fs;
        const int port = free_tcp_port();
        const std::string port_text = c.address ? std::string(c.address) + ":" + std::to_string(port)
                                                : std::to_string(port);
        ASSERT_TRUE(panel_fs.mount({"--port=" + port_text}));
        http_answer own = http_get(port, "/get_value");
        http_answer foreign = http_exchange(port, "GET /get_value HTTP/1.1\r\nHost: rebound.example:" +
                                                      std::to_string(port) + "\r\n\r\n");
        EXPECT_EQ(own.status, 200) << port_text;
        EXPECT_EQ(foreign.status, c.foreign_host_status) << port_text;
        EXPECT_EQ(panel_fs.stderr_text().find(warning) != std::string::npos, c.warns) << port_text;
        EXPECT_TRUE(panel_fs.unmount());
    }
}

}  // namespace
