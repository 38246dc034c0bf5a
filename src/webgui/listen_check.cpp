/*
 * Tries the panel's listening address by binding it briefly, so that a taken port or an address
 * this machine lacks comes back as a text. The port text goes through panel_listening_address and
 * split_host_port, then getaddrinfo, then try_bind. The result holds only for that moment, since
 * the socket is closed before the answer is returned.
 */
#include "webgui/listen_check.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "webgui/panel.h"
#include "webgui/request_guard.h"

namespace {

bool is_port_number(const std::string& text) {
    // Five digits at most keep std::stoi from overflowing: "99999" converts and fails the
    // comparison, "123456" never reaches it.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return std::stoi(text) <= 65535;
}

// Binds a socket to the address as the server will, and lets it go again.
bool try_bind(const addrinfo* address, std::string* reason) {
    int fd = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // as the server does
    const bool bound = bind(fd, address->ai_addr, address->ai_addrlen) == 0;
    // errno is read before close, which may overwrite it.
    if (!bound) *reason = std::strerror(errno);
    close(fd);
    return bound;
}

}  // namespace

bool panel_can_listen(const char* port, std::string* reason) {
    char text[256];
    const std::string address = panel_listening_address(port, text, sizeof text);
    std::string host, service;
    const bool split = split_host_port(address, &host, &service);
    // split_host_port keeps the brackets but getaddrinfo takes none: "[::1]" becomes "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (!split || host.empty() || !is_port_number(service)) {
        *reason = "not a port number or ADDRESS:PORT";
        return false;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (error != 0 || !found) {
        *reason = gai_strerror(error);
        return false;
    }
    const bool ok = try_bind(found, reason);
    freeaddrinfo(found);
    return ok;
}
