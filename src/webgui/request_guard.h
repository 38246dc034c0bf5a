// Whose requests the panel serves: the host a request is addressed to, and
// the site a settings change comes from. A page of any site the user visits
// can make the browser send requests to the panel; these checks keep such a
// page from driving it (by a forged form or image, or by a DNS name that
// leads to the loopback address).
#pragma once

#include <string>

// Splits "name:port", "[v6]:port", "name" or "[v6]" into the name (brackets
// kept) and the port's digits (empty when there is none). False when the
// text has no such form.
bool split_host_port(const std::string& text, std::string* name, std::string* port);

// Where the panel listens, as far as the checks care.
struct panel_audience {
    bool loopback = false;  // only this machine can connect
    std::string host;       // the listening address as a Host header names it
};

// The audience of a listening address text: "127.0.0.1:8000", "[::1]:8000"
// or "localhost:8000" listen on loopback; any other text ("0.0.0.0:8000",
// "192.168.1.5:8000", "+8000", a list) opens the panel to the network.
panel_audience audience_of(const char* listening_address);

// On a loopback panel, a Host header must name the listening address or
// "localhost", with or without a port. A request without one passes (old
// tools leave it out; browsers always send it). A panel open to the network
// serves any Host.
bool host_allowed(const panel_audience& audience, const char* host);

// A request that a page of another origin made the browser send: a
// Sec-Fetch-Site other than "same-origin" or "none", or an Origin or
// Referer that is not "http://" followed by the Host of the request. A
// request without these headers (curl, scripts) comes from no site.
bool from_another_site(const char* sec_fetch_site, const char* origin, const char* referer, const char* host);
