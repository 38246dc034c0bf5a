// Text helpers of the web panel: cleaning the request path, reading request
// variables, and escaping text for the pages it builds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Longest file-system path the panel builds (source directory + URI, or that
// plus "/" and an entry name).
constexpr size_t panel_max_path = 1023;

// Size of the buffer one request variable is read into, terminator included.
constexpr size_t panel_var_size = 100;

enum class uri_check {
    clean,     // *out holds the decoded, cleaned path
    malformed, // not "/..." or a bad percent escape
    escapes,   // a ".." segment or a NUL after decoding
};

// Decodes the percent escapes of a request path (as the server passes it,
// literal dot segments already removed), rejects NUL bytes and ".."
// segments (either separator), drops "." segments and repeated "/".
// A trailing "/" is kept: directory pages rely on it for their links.
uri_check clean_request_uri(const char* raw, size_t raw_len, std::string* out);

// Looks up `name` in the query string first and, when absent there, in the
// form-encoded body. The value is decoded into buf (panel_var_size bytes);
// an absent variable, or one too long for the buffer, leaves buf empty.
// Returns the value length, or -1 when there is no usable value.
int get_request_var(const char* query, size_t query_len, const char* body, size_t body_len, const char* name,
                    char* buf, size_t buf_size);

// One name=value pair of a query string or form body, decoded.
struct form_field {
    std::string name;
    std::string value;
};

// Every pair of a form-encoded text, in order ("+" is a blank, "%xx" a
// byte); a pair without "=" has an empty value, empty pairs ("a=1&&b=2")
// are skipped. Stops at a decoded NUL in a value, as the variables do.
std::vector<form_field> form_fields(const char* text, size_t len);

// Appends `text` (at most `len` bytes, stopping at a NUL) with &, <, >, " and '
// replaced by entities, for HTML text and quoted attributes.
void append_html_escaped(std::string& out, const char* text, size_t len);
inline void append_html_escaped(std::string& out, const std::string& text) {
    append_html_escaped(out, text.data(), text.size());
}

// Appends `text` percent-encoded for a URL. Only unreserved characters stay
// as they are, and "/" as well when keep_slash is set, so a file name is
// never read as a scheme, a query or a fragment.
void append_percent_encoded(std::string& out, const std::string& text, bool keep_slash);

// The text after the last "/" or "\\".
std::string last_path_component(const std::string& uri);
