// A minimal blocking HTTP/1.1 client for the panel tests: one request per
// connection, the whole answer read until the server closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include "support/loopback.h"

// Sends one HTTP request as raw text over a fresh local connection and splits whatever comes back
// into status, headers and body. http_get goes through http_request, which composes the header
// lines, to http_exchange, which reads the stream to its end and hands it to parse_http_answer. A
// failed connection or an incomplete header leaves ok false and status 0, so ok has to be checked
// before the other fields mean anything.
struct http_answer {
    bool ok = false;  // a complete status line arrived
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string raw;
};

// Without the blank line that ends the headers, or with another protocol version, only raw is
// filled in.
inline http_answer parse_http_answer(const std::string& raw) {
    http_answer a;
    a.raw = raw;
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return a;
    a.ok = true;
    a.status = atoi(raw.c_str() + 9);
    size_t pos = raw.find("\r\n") + 2;
    // The last header line ends at `end`, so pos then becomes end + 2 and the loop stops. A
    // repeated header keeps its last value.
    while (pos < end) {
        size_t eol = raw.find("\r\n", pos);
        std::string line = raw.substr(pos, eol - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = char(tolower(c));
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') v++;
            a.headers[name] = line.substr(v);
        }
        pos = eol + 2;
    }
    a.body = raw.substr(end + 4);
    return a;
}

// Sends `request` as it stands and reads until the server closes or
// `timeout_ms` passes.
inline http_answer http_exchange(int port, const std::string& request, int timeout_ms = 20000) {
    int fd = connect_local(port);
    if (fd < 0) return http_answer();
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error here; otherwise
        // SIGPIPE could kill the test process.
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    std::string raw;
    // One deadline covers all reads, so a slowly trickling answer cannot extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now())
                           .count());
        if (left <= 0) break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, size_t(n));
    }
    close(fd);
    return parse_http_answer(raw);
}

inline http_answer http_request(int port, const std::string& method, const std::string& target,
                                const std::string& body = "", const std::string& extra_headers = "") {
    // Each line in extra_headers must bring its own "\r\n", as the blank line follows directly.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers;
    if (!body.empty() || method == "POST")
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    return http_exchange(port, request);
}

inline http_answer http_get(int port, const std::string& target) { return http_request(port, "GET", target); }
