// The server accepts connections on a thread of its own and offers no hook
// between accepting a connection and a worker starting to read its request,
// so the gate sits in the one place every connection passes: this file
// defines the C library's accept(). The server's calls reach it (the program
// is searched before the C library); it accepts through accept4() and
// checks only connections to the watched port, leaving every other caller
// as it was.
//
// A socket is shut down only while it is listed, and it is listed only
// while it is open: the server's workers take it off (under the lock)
// before they close it, and an accept that returns a descriptor number
// still listed proves that listing stale, so it goes. The server names a
// connection by its client's address and port, the gate by both and the
// descriptor; before a shutdown the descriptor's peer is checked again.
#include "webgui/connection_gate.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

using address_key = std::string;  // the address's 4 or 16 bytes

struct waiting_connection {
    address_key address;  // the client's
    int port;             // the client's
    int fd;
    bool in_body = false;  // its head is served, its body still due
};

std::atomic<int> watched_port{0};
std::mutex gate_lock;                      // guards `waiting`
std::vector<waiting_connection> waiting;  // oldest first; at most a few dozen

// The server reads request heads of up to this many bytes.
constexpr size_t head_limit = 16384;

address_key key_of_v6(const in6_addr& a) {
    if (IN6_IS_ADDR_V4MAPPED(&a)) return address_key(reinterpret_cast<const char*>(a.s6_addr) + 12, 4);
    return address_key(reinterpret_cast<const char*>(a.s6_addr), 16);
}

// Address and port of one end of a socket; false for other families.
bool endpoint(const sockaddr_storage& ss, address_key* key, int* port) {
    if (ss.ss_family == AF_INET) {
        const sockaddr_in& in = reinterpret_cast<const sockaddr_in&>(ss);
        *key = address_key(reinterpret_cast<const char*>(&in.sin_addr), 4);
        *port = ntohs(in.sin_port);
        return true;
    }
    if (ss.ss_family == AF_INET6) {
        const sockaddr_in6& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
        *key = key_of_v6(in6.sin6_addr);
        *port = ntohs(in6.sin6_port);
        return true;
    }
    return false;
}

bool peer_of(int fd, address_key* key, int* port) {
    sockaddr_storage peer;
    socklen_t len = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && endpoint(peer, key, port);
}

// The server reports the client as address text and port.
bool client_of(const mg_connection* conn, address_key* key, int* port) {
    const mg_request_info* info = mg_get_request_info(conn);
    if (info == nullptr) return false;
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, info->remote_addr, &v4) == 1)
        *key = address_key(reinterpret_cast<const char*>(&v4), 4);
    else if (inet_pton(AF_INET6, info->remote_addr, &v6) == 1)
        *key = key_of_v6(v6);
    else
        return false;
    *port = info->remote_port;
    return true;
}

// A connection whose whole head lies unread in its socket is a request
// about to be served, not an idle one.
bool head_has_arrived(int fd) {
    static char peeked[head_limit];  // used by the accepting thread only, under the lock
    const ssize_t n = recv(fd, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return false;
    const std::string_view head(peeked, size_t(n));
    return head.find("\r\n\r\n") != head.npos || head.find("\n\n") != head.npos;
}

// Shuts down the oldest waiting connection of `address` whose head has not
// arrived; false when there is none. Lock held.
bool shut_oldest_of(const address_key& address) {
    for (auto c = waiting.begin(); c != waiting.end(); ++c) {
        if (c->address != address || (!c->in_body && head_has_arrived(c->fd))) continue;
        address_key peer;
        int peer_port;
        if (peer_of(c->fd, &peer, &peer_port) && peer == c->address && peer_port == c->port)
            shutdown(c->fd, SHUT_RDWR);
        waiting.erase(c);
        return true;
    }
    return false;
}

int waiting_of(const address_key& address) {
    return int(std::count_if(waiting.begin(), waiting.end(),
                             [&](const waiting_connection& c) { return c.address == address; }));
}

// The address with the most connections waiting.
address_key busiest_address() {
    std::map<address_key, int> counts;
    for (const waiting_connection& c : waiting) counts[c.address]++;
    auto most = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? address_key() : most->first;
}

// Lists the accepted connection as waiting, then brings its address and
// the total back within their bounds.
void admit(int fd, const address_key& address, int port) {
    std::lock_guard<std::mutex> guard(gate_lock);
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [&](const waiting_connection& c) {
                                     return c.fd == fd || (c.address == address && c.port == port);
                                 }),
                  waiting.end());
    waiting.push_back({address, port, fd, false});
    while (waiting_of(address) > max_waiting_per_address && shut_oldest_of(address)) {
    }
    while (int(waiting.size()) > max_waiting_total && shut_oldest_of(busiest_address())) {
    }
}

void stop_waiting(const mg_connection* conn) {
    address_key key;
    int port;
    if (!client_of(conn, &key, &port)) return;
    std::lock_guard<std::mutex> guard(gate_lock);
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [&](const waiting_connection& c) { return c.address == key && c.port == port; }),
                  waiting.end());
}

// Lists the accepted socket when it belongs to the panel.
void watch(int fd) {
    const int port = watched_port.load();
    if (port == 0) return;
    sockaddr_storage local;
    socklen_t local_len = sizeof local;
    address_key local_key, peer_key;
    int local_port, peer_port;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        !endpoint(local, &local_key, &local_port) || local_port != port)
        return;
    if (peer_of(fd, &peer_key, &peer_port)) admit(fd, peer_key, peer_port);
}

}  // namespace

extern "C" int accept(int listener, sockaddr* addr, socklen_t* addr_len) {
    int fd = accept4(listener, addr, addr_len, 0);
    if (fd >= 0) watch(fd);
    return fd;
}

void gate_watch_port(int port) {
    std::lock_guard<std::mutex> guard(gate_lock);
    waiting.clear();
    watched_port.store(port);
}

void gate_reading_body(const mg_connection* conn) {
    address_key key;
    int port;
    if (!client_of(conn, &key, &port)) return;
    std::lock_guard<std::mutex> guard(gate_lock);
    for (waiting_connection& c : waiting)
        if (c.address == key && c.port == port) c.in_body = true;
}

void gate_head_received(const mg_connection* conn) { stop_waiting(conn); }
void gate_connection_closing(const mg_connection* conn) { stop_waiting(conn); }
