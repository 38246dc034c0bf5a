// The panel takes orders from its own page only: on loopback it answers
// requests for its own address or "localhost", and a settings change made
// by a page of another site is refused; tools that send no such headers
// keep working. Open to the network, it serves any Host.
#include "webgui/panel_fixture.h"

namespace {

// One request with exactly the given header lines (each ending in "\r\n").
http_answer request_with(int port, const std::string& target, const std::string& header_lines) {
    return http_exchange(port, "GET " + target + " HTTP/1.1\r\n" + header_lines + "\r\n");
}

class panel_guard : public panel_suite {};

TEST_F(panel_guard, loopback_panel_answers_its_own_host_names_only) {
    const std::string own = "127.0.0.1:" + std::to_string(port);
    struct {
        std::string host_lines;
        int status;
    } cases[] = {
        {"Host: " + own + "\r\n", 200},
        {"Host: 127.0.0.1\r\n", 200},
        {"Host: localhost:" + std::to_string(port) + "\r\n", 200},
        {"Host: localhost\r\n", 200},
        {"", 200},  // no Host at all
        {"Host: evil.example:" + std::to_string(port) + "\r\n", 403},
        {"Host: evil.example\r\n", 403},
        {"Host: 127.0.0.1.evil.example\r\n", 403},
        {"Host: 10.1.2.3:" + std::to_string(port) + "\r\n", 403},
        {"Host: \r\n", 403},
    };
    for (const char* target : {"/", "/get_value", "/jquery-1.12.0.min.js", "/set_value?badpix=2"}) {
        for (const auto& c : cases) {
            reset_settings();
            http_answer a = request_with(port, target, c.host_lines);
            ASSERT_TRUE(a.ok) << target << " " << c.host_lines;
            EXPECT_EQ(a.status, c.status) << target << " " << c.host_lines;
            if (c.status == 403) {
                EXPECT_EQ(a.raw.find(source.string()), std::string::npos) << target;
                EXPECT_EQ(take_settings_snapshot().values.badpix, 0) << c.host_lines;
            }
        }
    }
}

TEST_F(panel_guard, settings_change_only_from_the_panels_own_page) {
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    struct {
        const char* name;
        std::string header_lines;
        bool applied;
    } cases[] = {
        {"curl", "", true},
        {"own page", "Sec-Fetch-Site: same-origin\r\nOrigin: " + own + "\r\nReferer: " + own + "/\r\n", true},
        {"address bar", "Sec-Fetch-Site: none\r\n", true},
        {"image on another site", "Sec-Fetch-Site: cross-site\r\nReferer: http://evil.example/\r\n", false},
        {"another port of localhost", "Sec-Fetch-Site: same-site\r\n", false},
        {"old browser, other origin", "Origin: http://evil.example\r\n", false},
        {"old browser, other referer", "Referer: http://evil.example/page\r\n", false},
        {"sandboxed frame", "Origin: null\r\n", false},
    };
    for (const auto& c : cases) {
        for (const char* method : {"GET", "POST"}) {
            reset_settings();
            const std::string get = "GET /set_value?badpix=2 HTTP/1.1\r\n";
            const std::string post = "POST /set_value HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                     "Content-Length: 8\r\n";
            const bool is_post = std::string(method) == "POST";
            http_answer a = http_exchange(port, (is_post ? post : get) + "Host: 127.0.0.1:" + std::to_string(port) +
                                                    "\r\n" + c.header_lines + "\r\n" + (is_post ? "badpix=2" : ""));
            ASSERT_TRUE(a.ok) << c.name;
            EXPECT_EQ(a.status, c.applied ? 200 : 403) << c.name << " " << method;
            EXPECT_EQ(take_settings_snapshot().values.badpix, c.applied ? 2 : 0) << c.name << " " << method;
        }
    }
    // Reading stays open to any page of the panel's own host.
    http_answer values = request_with(port, "/get_value", "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n");
    EXPECT_EQ(values.status, 200);
}

// The user chose to serve the network: any Host is served.
class panel_open_to_network : public panel_suite {
  protected:
    static void SetUpTestSuite() {
        panel_suite::SetUpTestSuite();
        panel_stop = 1;
        panel_join();
        static std::string address;
        address = "0.0.0.0:" + std::to_string(port);
        krxfs_config.port = &address[0];
        panel_stop = 0;
        ASSERT_TRUE(panel_start(&krxfs_config));
        ASSERT_EQ(panel_port(), port);
    }
};

TEST_F(panel_open_to_network, serves_any_host) {
    for (const char* host : {"evil.example", "192.168.1.5:8000", "localhost"}) {
        http_answer a = request_with(port, "/get_value", std::string("Host: ") + host + "\r\n");
        EXPECT_EQ(a.status, 200) << host;
    }
    // Settings changes are still refused to other sites.
    http_answer a = request_with(port, "/set_value?badpix=2", "Host: 192.168.1.5\r\nSec-Fetch-Site: cross-site\r\n");
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(take_settings_snapshot().values.badpix, 0);
}

}  // namespace
