// The panel under load and abuse: concurrent clients, idle and slow
// sockets, garbage requests, and a prompt stop.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "support/panel_script.h"
#include "webgui/panel_fixture.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

class panel_robustness : public panel_suite {
  protected:
    static void SetUpTestSuite() {
        panel_suite::SetUpTestSuite();
        krx_recording_plan clip;
        clip.frame_count = 12;
        write(clip, source / "A.KRX");
        write(clip, source / "B.KRX");
    }
};

TEST_F(panel_robustness, two_hundred_requests_twenty_at_a_time) {
    const char* targets[] = {"/", "/get_value", "/A.KRX_ROWDATA.html", "/B.KRX/_PREVIEW.gif", "/A.KRX",
                             "/set_value?stripes=1", "/jquery-1.12.0.min.js", "/A.KRX/_PREVIEW.gif"};
    if (!panel_script_present()) {
        std::printf("the panel's script is not installed (node_modules/jquery; run npm ci): left out\n");
        targets[6] = "/B.KRX";
    }
    std::atomic<int> answered{0}, wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 20; c++) {
        clients.emplace_back([&, c] {
            for (int r = 0; r < 10; r++) {
                http_answer a = http_get(port, targets[(c + r) % 8]);
                if (a.ok && a.status == 200 && !a.body.empty())
                    answered++;
                else
                    wrong++;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(answered.load(), 200);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(take_settings_snapshot().values.stripes, 1);
}

TEST_F(panel_robustness, idle_client_holds_the_worker_only_for_the_request_timeout) {
    // Two clients connect and never send a byte (one sends half a request).
    int idle = connect_local(port);
    int partial = connect_local(port);
    ASSERT_GE(idle, 0);
    ASSERT_GE(partial, 0);
    const char half[] = "GET /get_value HTTP/1.1\r\nHost: x\r\n";
    ASSERT_GT(send(partial, half, sizeof half - 1, MSG_NOSIGNAL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    auto t0 = clock_type::now();
    http_answer a = http_get(port, "/get_value");
    double waited = seconds_since(t0);
    EXPECT_EQ(a.status, 200);
    // Far below the 30 s a default server would let each idle client block.
    EXPECT_LT(waited, 12.0);
    close(idle);
    close(partial);
}

// What a held connection sends: nothing; a request line and then one more
// header byte a second, never ending the head; or a whole head of a POST
// and then one byte of its body every half second.
enum class client_kind { idle, slow_head, slow_body };

// Keeps `count` connections from `source` open until `stop`, connecting
// again whenever the server closes one.
void hold_connections(int port, const char* source, int count, client_kind kind, const std::atomic<bool>& stop,
                      std::atomic<int>& reconnects) {
    std::vector<int> fds(size_t(count), -1);
    auto last_drip = clock_type::now();
    const double drip_interval = kind == client_kind::slow_body ? 0.5 : 1.0;
    while (!stop) {
        for (int& fd : fds) {
            if (fd >= 0) continue;
            fd = connect_local(port, source);
            const std::string start =
                kind == client_kind::slow_head ? "GET /get_value HTTP/1.1\r\nX-Slow: "
                : kind == client_kind::slow_body
                    ? "POST /set_value HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                      "application/x-www-form-urlencoded\r\nContent-Length: 4000\r\n\r\nstripes=1"
                    : "";
            if (fd >= 0 && !start.empty()) send(fd, start.data(), start.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        const bool drip_now = kind != client_kind::idle && seconds_since(last_drip) >= drip_interval;
        if (drip_now) last_drip = clock_type::now();
        std::vector<pollfd> polled;
        for (int fd : fds) polled.push_back({fd, POLLIN, 0});
        const auto turn = clock_type::now();
        poll(polled.data(), polled.size(), 20);
        for (size_t i = 0; i < fds.size(); i++) {
            if (fds[i] < 0) continue;
            bool closed = polled[i].revents != 0;  // the server answered or closed: either way it let go
            if (!closed && drip_now) closed = send(fds[i], "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1;
            if (closed) {
                close(fds[i]);
                fds[i] = -1;
                reconnects++;
            }
        }
        // At most fifty connections a second per client, as a busy one might.
        std::this_thread::sleep_until(turn + std::chrono::milliseconds(20));
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

// Asks for "/get_value" from 127.0.0.1 ten times a second for three
// seconds; the longest wait for an answer, and whether all were answered.
struct probe_result {
    double slowest = 0;
    int asked = 0, answered = 0;
};
probe_result probe_for_three_seconds(int port) {
    probe_result p;
    for (auto t0 = clock_type::now(); seconds_since(t0) < 3.0;) {
        auto sent = clock_type::now();
        http_answer a = http_get(port, "/get_value");
        p.slowest = std::max(p.slowest, seconds_since(sent));
        p.asked++;
        if (a.status == 200) p.answered++;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return p;
}

// 50 clients that never send and 50 that send a header byte a second, for
// three seconds; a request from 127.0.0.1 is answered within a second all
// the while. On a loopback panel the user's own requests come from
// 127.0.0.1 too, so the idle clients sharing that address is the case that
// matters most.
TEST_F(panel_robustness, idle_and_slow_clients_do_not_lock_the_panel) {
    const char* idle_sources[] = {"127.0.0.1", "127.0.0.2"};
    for (const char* from : idle_sources) {
        SCOPED_TRACE(std::string("idle and slow clients from ") + from);
        const int probe = connect_local(port, from);
        if (probe < 0) {
            std::printf("%s is not a loopback address here: left out\n", from);
            continue;
        }
        close(probe);
        std::atomic<bool> stop{false};
        std::atomic<int> reconnects{0};
        std::thread idle(hold_connections, port, from, 50, client_kind::idle, std::cref(stop), std::ref(reconnects));
        std::thread slow(hold_connections, port, from, 50, client_kind::slow_head, std::cref(stop),
                         std::ref(reconnects));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const probe_result p = probe_for_three_seconds(port);
        stop = true;
        idle.join();
        slow.join();
        // Every request answered, and at once, not near the limit.
        EXPECT_EQ(p.answered, p.asked);
        EXPECT_GE(p.answered, 15);
        EXPECT_LT(p.slowest, 1.0);
        // The server let go of the idle and slow clients again and again.
        EXPECT_GT(reconnects.load(), 100);
    }
}

// Request bodies that trickle in are held to the same bounds as heads:
// seventy of them from the user's own address, fifty from another.
TEST_F(panel_robustness, slow_request_bodies_do_not_lock_the_panel) {
    reset_settings();
    std::atomic<bool> stop{false};
    std::atomic<int> reconnects{0};
    std::thread own(hold_connections, port, "127.0.0.1", 70, client_kind::slow_body, std::cref(stop),
                    std::ref(reconnects));
    std::thread other;
    const int probe = connect_local(port, "127.0.0.2");
    if (probe >= 0) {
        close(probe);
        other = std::thread(hold_connections, port, "127.0.0.2", 50, client_kind::slow_body, std::cref(stop),
                            std::ref(reconnects));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const probe_result p = probe_for_three_seconds(port);
    stop = true;
    own.join();
    if (other.joinable()) other.join();
    EXPECT_EQ(p.answered, p.asked);
    EXPECT_GE(p.answered, 15);
    EXPECT_LT(p.slowest, 1.0);
    EXPECT_GT(reconnects.load(), 70);
    // None of the bodies arrived whole, so none was stored.
    EXPECT_EQ(take_settings_snapshot().values.stripes, 0);
}

// A body that ends before its announced length, or is larger than a form
// of settings can be, changes nothing.
TEST_F(panel_robustness, a_body_cut_short_or_too_large_changes_nothing) {
    reset_settings();
    const std::string head = "POST /set_value HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                             "application/x-www-form-urlencoded\r\n";
    http_answer cut = http_exchange(port, head + "Content-Length: 30\r\n\r\nstripes=1&badpix=2", 5000);
    EXPECT_NE(cut.status, 200);
    http_answer large = http_exchange(port, head + "Content-Length: 900000\r\n\r\nstripes=1", 5000);
    EXPECT_EQ(large.status, 413);
    EXPECT_EQ(take_settings_snapshot().values.stripes, 0);
    EXPECT_EQ(take_settings_snapshot().values.badpix, 0);
    EXPECT_EQ(http_get(port, "/get_value").status, 200);
}

TEST_F(panel_robustness, garbage_leaves_the_panel_answering) {
    const std::string garbage[] = {
        std::string("\x00\x01\x02\xff garbage\r\n\r\n", 15),
        "GET\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
        "FROB / HTTP/1.1\r\n\r\n",
        "GET http://elsewhere.invalid/ HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\n" + std::string(300, 'X') + ": y\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\n" + [] {
            std::string h;
            for (int i = 0; i < 200; i++) h += "H" + std::to_string(i) + ": v\r\n";
            return h;
        }() + "\r\n",
        "POST /set_value HTTP/1.1\r\nHost: x\r\nContent-Length: 999999\r\n\r\nbadpix=1",
        "POST /set_value HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        "POST /set_value HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "\r\n\r\n\r\n",
        std::string(70000, 'A'),
    };
    for (const std::string& g : garbage) {
        http_exchange(port, g, 8000);
        http_answer ok = http_get(port, "/get_value");
        EXPECT_EQ(ok.status, 200) << "after: " << g.substr(0, 60);
    }
}

TEST_F(panel_robustness, stops_within_about_a_second_and_can_start_again) {
    ASSERT_EQ(http_get(port, "/get_value").status, 200);
    auto t0 = clock_type::now();
    panel_stop = 1;
    panel_join();
    EXPECT_LT(seconds_since(t0), 3.0);
    EXPECT_EQ(panel_port(), 0);
    EXPECT_FALSE(http_get(port, "/get_value").ok);

    panel_stop = 0;
    ASSERT_TRUE(panel_start(&krxfs_config));
    ASSERT_EQ(panel_port(), port);
    EXPECT_EQ(http_get(port, "/get_value").status, 200);
}

TEST_F(panel_robustness, an_address_in_use_leaves_the_thread_waiting) {
    panel_stop = 1;
    panel_join();
    // Something else holds the port: the panel thread runs without a server.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    panel_stop = 0;
    EXPECT_TRUE(panel_start(&krxfs_config));
    EXPECT_EQ(panel_port(), 0);
    panel_stop = 1;
    panel_join();
    close(holder);

    panel_stop = 0;
    ASSERT_TRUE(panel_start(&krxfs_config));
    EXPECT_EQ(http_get(port, "/get_value").status, 200);
}

}  // namespace
