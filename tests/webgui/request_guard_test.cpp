// Whose requests the panel serves: the listening audience, the Host check
// and the same-origin check of settings changes.
#include <gtest/gtest.h>

#include "webgui/request_guard.h"

namespace {

TEST(request_guard, audience_of_listening_addresses) {
    struct {
        const char* address;
        bool loopback;
        const char* host;
    } cases[] = {
        {"127.0.0.1:8000", true, "127.0.0.1"},
        {"127.0.0.5:8000", true, "127.0.0.5"},
        {"localhost:8000", true, "localhost"},
        {"LocalHost:8000", true, "localhost"},
        {"[::1]:8000", true, "[::1]"},
        {"[0:0:0:0:0:0:0:1]:8000", true, "[::1]"},
        {"0.0.0.0:8000", false, "0.0.0.0"},
        {"192.168.1.5:8000", false, "192.168.1.5"},
        {"[::]:8000", false, "[::]"},
        {"+8000", false, ""},
        {"127.0.0.1:8000,0.0.0.0:9000", false, ""},
        {"127.0.0.1", false, ""},  // no port: not a text the panel makes
        {"", false, ""},
    };
    for (const auto& c : cases) {
        panel_audience a = audience_of(c.address);
        EXPECT_EQ(a.loopback, c.loopback) << c.address;
        EXPECT_EQ(a.host, c.host) << c.address;
    }
    EXPECT_FALSE(audience_of(nullptr).loopback);
}

TEST(request_guard, host_header_on_a_loopback_panel) {
    const panel_audience v4 = audience_of("127.0.0.1:8000");
    const panel_audience v6 = audience_of("[::1]:8000");
    struct {
        const panel_audience* audience;
        const char* host;  // nullptr: no Host header
        bool allowed;
    } cases[] = {
        {&v4, "127.0.0.1", true},
        {&v4, "127.0.0.1:8000", true},
        {&v4, "127.0.0.1:9000", true},  // a forwarded port (ssh -L) names another one
        {&v4, "localhost", true},
        {&v4, "localhost:8000", true},
        {&v4, "LOCALHOST:8000", true},
        {&v4, nullptr, true},
        {&v4, "evil.example", false},
        {&v4, "evil.example:8000", false},
        {&v4, "127.0.0.1.evil.example:8000", false},
        {&v4, "localhost.evil.example", false},
        {&v4, "127.0.0.2:8000", false},
        {&v4, "[::1]:8000", false},
        {&v4, "127.0.0.1:80x", false},
        {&v4, "127.0.0.1:", false},
        {&v4, "", false},
        {&v4, "127.0.0.1 evil", false},
        {&v6, "[::1]:8000", true},
        {&v6, "[::1]", true},
        {&v6, "localhost:8000", true},
        {&v6, "127.0.0.1:8000", false},
        {&v6, "[::1", false},
        {&v6, "[::1]x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_allowed(*c.audience, c.host), c.allowed)
            << (c.host ? c.host : "(none)") << " for " << c.audience->host;
}

TEST(request_guard, a_panel_open_to_the_network_serves_any_host) {
    const panel_audience open = audience_of("0.0.0.0:8000");
    for (const char* host : {"evil.example", "192.168.1.5:8000", "localhost", ""})
        EXPECT_TRUE(host_allowed(open, host)) << host;
}

TEST(request_guard, settings_changes_from_another_site) {
    struct {
        const char* fetch_site;
        const char* origin;
        const char* referer;
        const char* host;
        bool refused;
    } cases[] = {
        // curl and scripts send none of these
        {nullptr, nullptr, nullptr, "127.0.0.1:8000", false},
        {nullptr, nullptr, nullptr, nullptr, false},
        // the panel's own page
        {"same-origin", "http://127.0.0.1:8000", "http://127.0.0.1:8000/sub/", "127.0.0.1:8000", false},
        {"same-origin", nullptr, "http://127.0.0.1:8000/?x=1", "127.0.0.1:8000", false},
        {nullptr, "http://LOCALHOST:8000", nullptr, "localhost:8000", false},
        {"none", nullptr, nullptr, "127.0.0.1:8000", false},  // typed into the address bar
        {nullptr, nullptr, "http://127.0.0.1:8000", "127.0.0.1:8000", false},
        {nullptr, nullptr, "http://127.0.0.1:8000#top", "127.0.0.1:8000", false},
        // other pages
        {"cross-site", nullptr, nullptr, "127.0.0.1:8000", true},
        {"same-site", nullptr, nullptr, "localhost:8000", true},  // another port of localhost
        {"", nullptr, nullptr, "127.0.0.1:8000", true},
        {nullptr, "http://evil.example", nullptr, "127.0.0.1:8000", true},
        {nullptr, "null", nullptr, "127.0.0.1:8000", true},
        {nullptr, "http://127.0.0.1:9000", nullptr, "127.0.0.1:8000", true},
        {nullptr, "https://127.0.0.1:8000", nullptr, "127.0.0.1:8000", true},
        {nullptr, "http://127.0.0.1:8000.evil.example", nullptr, "127.0.0.1:8000", true},
        {nullptr, nullptr, "http://evil.example/page.html", "127.0.0.1:8000", true},
        {nullptr, nullptr, "http://127.0.0.1:80001/", "127.0.0.1:8000", true},
        {nullptr, nullptr, "http://127.0.0.1:8000@evil.example/", "127.0.0.1:8000", true},
        {nullptr, nullptr, "garbage", "127.0.0.1:8000", true},
        {"same-origin", "http://evil.example", nullptr, "127.0.0.1:8000", true},
        {"same-origin", nullptr, "http://evil.example/", "127.0.0.1:8000", true},
        {nullptr, "http://127.0.0.1:8000", nullptr, nullptr, true},  // nothing to compare with
    };
    for (const auto& c : cases)
        EXPECT_EQ(from_another_site(c.fetch_site, c.origin, c.referer, c.host), c.refused)
            << (c.fetch_site ? c.fetch_site : "-") << " " << (c.origin ? c.origin : "-") << " "
            << (c.referer ? c.referer : "-") << " " << (c.host ? c.host : "-");
}

}  // namespace
