#include "webgui/panel.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "webgui/connection_gate.h"
#include "webgui/request_guard.h"
#include "webgui/request_handler.h"
#include "webgui/resources.h"

namespace {

pthread_t panel_worker;
bool panel_running = false;  // touched only by the thread that starts and joins
std::atomic<int> listening_port{0};

struct start_report {
    std::promise<void> listening;
};

// More workers than connections may wait for their heads
// (connection_gate.h): those left over serve the requests that have come.
constexpr int panel_workers = max_waiting_total + 16;

// How often the thread looks at panel_stop.
constexpr auto stop_poll_interval = std::chrono::milliseconds(100);

bool all_digits(const char* text) {
    if (*text == '\0') return false;
    for (; *text; text++)
        if (*text < '0' || *text > '9') return false;
    return true;
}

// The server's acceptor sleeps up to two seconds between looks at its stop
// flag; a connection to the listening port wakes it, so the stop takes
// effect at once. Only loopback addresses are ever dialled.
void wake_server_while_stopping(int port, const std::atomic<bool>& stopped) {
    for (int attempt = 0; attempt < 60 && !stopped.load(); attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return;
        sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        close(fd);
    }
}

void stop_server(mg_context* server) {
    const int port = listening_port.load();
    std::atomic<bool> stopped{false};
    std::thread waker;
    if (port > 0) waker = std::thread(wake_server_while_stopping, port, std::cref(stopped));
    mg_stop(server);
    stopped.store(true);
    if (waker.joinable()) waker.join();
}

void* panel_thread(void* arg) {
    start_report* report = static_cast<start_report*>(arg);
    static std::once_flag library_ready;
    std::call_once(library_ready, [] { mg_init_library(0); });

    krxfs_config_t* settings = panel_settings();
    char address[256];
    panel_listening_address(settings->port, address, sizeof address);
    // Idle or slow clients hold a worker only until the request head is due
    // (one second), and only so many of them at once (connection_gate.h);
    // the other workers go on serving. The URI is decoded by
    // the panel itself, so an encoded NUL or dot segment is seen and refused.
    const std::string workers = std::to_string(panel_workers);
    const char* options[] = {"listening_ports",    address, "num_threads",       workers.c_str(),
                             "request_timeout_ms", "1000",  "enable_keep_alive", "no",
                             "decode_url",         "no",    nullptr};
    mg_callbacks callbacks;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.begin_request = handle_request;
    callbacks.http_error = answer_server_error;
    callbacks.connection_close = gate_connection_closing;
    set_panel_audience(audience_of(address));
    mg_context* server = mg_start(&callbacks, nullptr, options);
    if (server) {
        mg_server_port port;
        memset(&port, 0, sizeof port);
        if (mg_get_server_ports(server, 1, &port) >= 1) listening_port.store(port.port);
        gate_watch_port(listening_port.load());
    }
    report->listening.set_value();  // `report` is gone after this

    while (panel_stop.load() == 0) std::this_thread::sleep_for(stop_poll_interval);
    if (server) stop_server(server);
    gate_watch_port(0);
    listening_port.store(0);
    return nullptr;
}

}  // namespace

const char* panel_listening_address(const char* port, char* buf, size_t buf_size) {
    if (port == nullptr || *port == '\0') port = "8000";
    if (all_digits(port))
        snprintf(buf, buf_size, "127.0.0.1:%s", port);
    else
        snprintf(buf, buf_size, "%s", port);
    return buf;
}

void panel_warn_if_open(const char* port) {
    char address[256];
    panel_listening_address(port, address, sizeof address);
    if (audience_of(address).loopback) return;
    fprintf(stderr,
            "krxfs: warning: the panel on %s is open to the network without authentication: anyone who can "
            "reach it can list the recordings and change the settings\n",
            address);
}

bool panel_start(krxfs_config_t* settings) {
    if (panel_running || settings == nullptr) return false;
    set_panel_settings(settings);
    start_report report;
    std::future<void> listening = report.listening.get_future();
    if (pthread_create(&panel_worker, nullptr, panel_thread, &report) != 0) return false;
    panel_running = true;
    listening.wait();
    return true;
}

void panel_join() {
    if (!panel_running) return;
    pthread_join(panel_worker, nullptr);
    panel_running = false;
}

void panel_release_resources() { release_resources(); }

int panel_port() { return listening_port.load(); }
