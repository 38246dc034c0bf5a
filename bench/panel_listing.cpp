// The web panel's directory page opens at once however many recordings a
// folder holds, because it lists names only: time to first byte of the page
// for a folder of 1,000 recordings against a folder of 10 (the ratio should
// stay small), and the time to render one preview of a 1920x1080 recording
// against serving it again from the frame buffer cache.
//
// Usage: bench_panel_listing [page requests per folder]   (default 40)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "settings/krxfs_config.h"
#include "bench_support.h"
#include "krx_writer/krx_writer.h"
#include "support/loopback.h"
#include "webgui/panel.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The -1 defaults mark a step that was not reached: both times keep them when connecting or
// sending fails, and first_byte alone keeps it when the connection ends without data.
struct timing {
    double first_byte = -1;  // seconds until the first byte of the answer
    double complete = -1;    // seconds until the server closed
    size_t bytes = 0;
};

// Sends one request on a new connection and reads until recv() reports the end or an error. It
// parses no Content-Length, so it relies on the server closing the connection after the answer.
// The clock starts before the connect, so both times include it, and bytes counts the headers too.
timing get(int port, const std::string& target) {
    timing t;
    auto t0 = clock_type::now();
    int fd = connect_local(port);
    if (fd < 0) return t;
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection already closed by the peer into an error return; otherwise
    // SIGPIPE would end the benchmark. A partial send counts as failure.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        close(fd);
        return t;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        // Must come before the addition below: bytes is zero only for the first chunk, so the time
        // is taken once.
        if (t.bytes == 0) t.first_byte = seconds_since(t0);
        t.bytes += size_t(n);
    }
    t.complete = seconds_since(t0);
    close(fd);
    return t;
}

// Fills a folder with tiny two-frame recordings, named M00000.KRX to M00999.KRX for a count of
// 1000. Stops at the first one that fails.
bool write_folder(const std::string& dir, int count) {
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0) return false;
    krx_recording_plan plan;
    plan.frame_count = 2;
    plan.width = 16;
    plan.height = 8;
    for (int i = 0; i < count; i++) {
        char name[64];
        snprintf(name, sizeof name, "/M%05d.KRX", i);
        plan.path = dir + name;
        std::string error;
        if (!write_recording(plan, &error)) {
            fprintf(stderr, "write_recording: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi() gives 0 for text that is no number, so "abc", "0" and "-3" all become one request,
    // and the medians have at least one sample.
    const int requests = argc > 1 ? std::max(1, atoi(argv[1])) : 40;
    // A writable array, because mkdtemp() replaces the X characters in place.
    char tmpl[] = "/dev/shm/krxfs-bench-panel-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    auto t0 = clock_type::now();
    if (!write_folder(dir + "/ten", 10) || !write_folder(dir + "/thousand", 1000)) return 1;
    const int previews = 5;
    krx_recording_plan hd;
    hd.width = 1920;
    hd.height = 1080;
    hd.frame_count = 20;
    // Each preview gets a recording of its own, so that its first request cannot be answered from
    // an earlier one's cached result.
    for (int i = 0; i < previews; i++) {
        hd.path = dir + "/hd" + std::to_string(i) + ".KRX";
        std::string error;
        if (!write_recording(hd, &error)) {
            fprintf(stderr, "write_recording: %s\n", error.c_str());
            return 1;
        }
    }
    printf("recordings written in %.2f s\n", seconds_since(t0));

    krxfs_config.krx_path = strdup(dir.c_str());
    std::string port_text = std::to_string(free_tcp_port());
    // The configuration points into port_text, which therefore has to outlive the panel and stay
    // unmodified while it runs.
    krxfs_config.port = &port_text[0];
    panel_stop = 0;
    if (!panel_start(&krxfs_config) || panel_port() == 0) {
        fprintf(stderr, "the panel did not start\n");
        return 1;
    }
    const int port = panel_port();

    // The panel reports each scan on standard error; keep it off the output.
    fflush(stderr);
    // Redirects the descriptor and not just the stream, so direct writes to descriptor 2 are
    // silenced as well. The duplicate is what restores it after the measurements.
    int saved_stderr = dup(2);
    FILE* quiet = fopen("/dev/null", "w");
    if (quiet) dup2(fileno(quiet), 2);

    std::vector<double> ten_first, thousand_first, ten_all, thousand_all;
    size_t ten_bytes = 0, thousand_bytes = 0;
    get(port, "/ten/");  // loads the page template
    // The two folders alternate within each round, so that a change in machine load affects both
    // sets of samples alike.
    for (int i = 0; i < requests; i++) {
        timing a = get(port, "/ten/");
        timing b = get(port, "/thousand/");
        ten_first.push_back(a.first_byte);
        ten_all.push_back(a.complete);
        thousand_first.push_back(b.first_byte);
        thousand_all.push_back(b.complete);
        ten_bytes = a.bytes;
        thousand_bytes = b.bytes;
    }

    std::vector<double> render, cached;
    size_t gif_bytes = 0;
    for (int i = 0; i < previews; i++) {
        const std::string target = "/hd" + std::to_string(i) + ".KRX/_PREVIEW.gif";
        // The order matters: the first request has to render the preview, and the second repeats
        // it to be served from the cache.
        timing first = get(port, target);
        timing again = get(port, target);
        render.push_back(first.complete);
        cached.push_back(again.complete);
        gif_bytes = first.bytes;
    }

    fflush(stderr);
    // Descriptor 2 is restored before quiet is closed; fclose() then drops the last reference to
    // /dev/null held here.
    if (saved_stderr >= 0) dup2(saved_stderr, 2);
    if (quiet) fclose(quiet);

    const double t10 = median(ten_first), t1000 = median(thousand_first);
    printf("directory page, 10 recordings:     first byte %8.3f ms, complete %8.3f ms, %zu bytes\n", t10 * 1e3,
           median(ten_all) * 1e3, ten_bytes);
    printf("directory page, 1,000 recordings:  first byte %8.3f ms, complete %8.3f ms, %zu bytes\n", t1000 * 1e3,
           median(thousand_all) * 1e3, thousand_bytes);
    // For example, medians of 0.0005 s and 0.0006 s print as 0.500 ms and 0.600 ms above, and as a
    // ratio of 1.20 here.
    printf("first byte ratio 1,000 / 10:       %8.2f   (median of %d requests each)\n", t1000 / t10, requests);
    const double r = median(render), c = median(cached);
    printf("preview of 1920x1080, rendered:    %8.3f ms, %zu bytes\n", r * 1e3, gif_bytes);
    printf("preview of 1920x1080, from cache:  %8.3f ms   ratio rendered / cached %.1f (median of %d)\n", c * 1e3,
           r / c, previews);

    // The stop flag is set before the join, and resources are released only after it, when the
    // panel no longer uses them.
    panel_stop = 1;
    panel_join();
    panel_release_resources();
    if (system(("rm -rf '" + dir + "'").c_str()) != 0) return 1;
    // The exit status judges sizes, not times: the last preview must have returned bytes, and the
    // last page for 1,000 recordings must be larger than the last one for 10.
    return gif_bytes > 0 && thousand_bytes > ten_bytes ? 0 : 1;
}
