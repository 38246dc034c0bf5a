/*
 * Judges requests from their header texts and the panel's listening address. audience_of brings
 * that address into the form a Host header has, and host_allowed holds a request's Host against
 * it. from_another_site compares the stated origin with the Host as sent, so on a loopback panel
 * it relies on host_allowed to vet that name. Nothing is stored between calls.
 */
#include "webgui/request_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>

namespace {

bool all_digits(const std::string& text) {
    // Makes split_host_port refuse a colon with nothing after it, as in "localhost:".
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool split_host_port(const std::string& text, std::string* name, std::string* port) {
    size_t name_end;
    // The colons inside brackets belong to the address: "[::1]:8000" gives "[::1]" and "8000".
    if (!text.empty() && text[0] == '[') {
        name_end = text.find(']');
        if (name_end == std::string::npos) return false;
        name_end++;
    } else {
        // An IPv6 address without brackets fails: "fe80::1" splits into "fe80" and ":1", which is
        // no number.
        name_end = text.find(':');
        if (name_end == std::string::npos) name_end = text.size();
    }
    *name = text.substr(0, name_end);
    // The outputs may be changed even when the result is false, so use them only after true.
    port->clear();
    if (name_end == text.size()) return !name->empty();
    if (text[name_end] != ':') return false;
    *port = text.substr(name_end + 1);
    return !name->empty() && all_digits(*port);
}

namespace {

bool same_text_nocase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "http://authority" of an Origin or Referer value: the text up to the first
// "/", "?" or "#" after the scheme. Empty when the value is no http URL.
std::string origin_of(const char* url) {
    const std::string text = url;
    const std::string scheme = "http://";
    // An https URL or the Origin "null" gives an empty text, which same_origin takes as foreign.
    if (text.size() <= scheme.size() || strncasecmp(text.c_str(), scheme.c_str(), scheme.size()) != 0) return "";
    size_t end = text.find_first_of("/?#", scheme.size());
    return text.substr(0, end);
}

bool same_origin(const char* url, const char* host) {
    // Without a Host there is nothing to match, so any Origin or Referer then counts as another
    // site.
    if (host == nullptr || *host == '\0') return false;
    const std::string origin = origin_of(url);
    return !origin.empty() && same_text_nocase(origin, std::string("http://") + host);
}

}  // namespace

panel_audience audience_of(const char* listening_address) {
    panel_audience audience;
    std::string name, port;
    // What cannot be parsed, or has no port, keeps the default of not loopback.
    if (listening_address == nullptr || !split_host_port(listening_address, &name, &port) || port.empty())
        return audience;
    if (same_text_nocase(name, "localhost")) {
        audience.loopback = true;
        audience.host = "localhost";
        return audience;
    }
    char canonical[INET6_ADDRSTRLEN];
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
        audience.loopback = (ntohl(v4.s_addr) >> 24) == 127;
        inet_ntop(AF_INET, &v4, canonical, sizeof canonical);
        audience.host = canonical;
    } else if (name.size() > 2 && name.back() == ']' &&
               inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &v6) == 1) {
        audience.loopback = IN6_IS_ADDR_LOOPBACK(&v6);
        // Writing the address back from binary gives its usual short spelling: "[0:0:0:0:0:0:0:1]"
        // becomes "[::1]", which a Host header can match as text.
        inet_ntop(AF_INET6, &v6, canonical, sizeof canonical);
        audience.host = std::string("[") + canonical + "]";
    }
    return audience;
}

bool host_allowed(const panel_audience& audience, const char* host) {
    if (!audience.loopback || host == nullptr) return true;
    std::string name, port;
    if (!split_host_port(host, &name, &port)) return false;
    // The port of the Host is parsed but not compared.
    return same_text_nocase(name, "localhost") || same_text_nocase(name, audience.host);
}

bool from_another_site(const char* sec_fetch_site, const char* origin, const char* referer, const char* host) {
    // "same-site" is refused too, since it covers pages on other ports of the same host.
    if (sec_fetch_site && strcmp(sec_fetch_site, "same-origin") != 0 && strcmp(sec_fetch_site, "none") != 0)
        return true;
    if (origin && !same_origin(origin, host)) return true;
    if (referer && !same_origin(referer, host)) return true;
    return false;
}
