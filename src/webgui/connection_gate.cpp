// The server accepts connections on a thread of its own and offers no hook
// between accepting a connection and a worker starting to read its request,
// so the gate sits in the one place every connection passes: this file
// defines the C library's accept(). The server's calls reach it (the program
// is searched before the C library); it accepts through accept4() and
// checks only connections to the watched port, leaving every other caller
// as it was.
#include "webgui/connection_gate.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace {

using address_key = std::string;  // the address's 4 or 16 bytes

std::atomic<int> watched_port{0};
std::mutex gate_lock;  // guards the two lists
std::set<std::pair<address_key, int>> waiting;  // (address, client port) of admitted connections
std::map<address_key, int> waiting_per_address;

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

// Counts the connection as waiting for its head; false when its address
// already has its share waiting.
bool admit(const address_key& key, int port) {
    std::lock_guard<std::mutex> guard(gate_lock);
    int& count = waiting_per_address[key];
    if (count >= max_waiting_per_address) return false;
    if (waiting.insert({key, port}).second) count++;
    return true;
}

void stop_waiting(const mg_connection* conn) {
    address_key key;
    int port;
    if (!client_of(conn, &key, &port)) return;
    std::lock_guard<std::mutex> guard(gate_lock);
    if (waiting.erase({key, port}) == 0) return;
    auto count = waiting_per_address.find(key);
    if (count != waiting_per_address.end() && --count->second <= 0) waiting_per_address.erase(count);
}

// True when the accepted socket belongs to the panel and may stay.
bool admitted(int fd) {
    const int port = watched_port.load();
    if (port == 0) return true;
    sockaddr_storage local, peer;
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    address_key local_key, peer_key;
    int local_port, peer_port;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        !endpoint(local, &local_key, &local_port) || local_port != port)
        return true;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
        !endpoint(peer, &peer_key, &peer_port))
        return true;
    return admit(peer_key, peer_port);
}

}  // namespace

extern "C" int accept(int listener, sockaddr* addr, socklen_t* addr_len) {
    int fd = accept4(listener, addr, addr_len, 0);
    if (fd < 0 || admitted(fd)) return fd;
    close(fd);
    errno = ECONNABORTED;  // the server takes this as a connection that went away
    return -1;
}

void gate_watch_port(int port) {
    std::lock_guard<std::mutex> guard(gate_lock);
    waiting.clear();
    waiting_per_address.clear();
    watched_port.store(port);
}

void gate_head_received(const mg_connection* conn) { stop_waiting(conn); }
void gate_connection_closed(const mg_connection* conn) { stop_waiting(conn); }
