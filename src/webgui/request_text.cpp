/*
 * Turns text from a request into plain values, and plain values into text that fits a URL or an
 * HTML page. Paths are decoded once and then judged in decoded form, while form text is split at
 * its separators first and decoded piece by piece. The two differ in strictness: a bad percent
 * escape rejects a path but stays as literal text in a form field. The functions keep no state, so
 * several workers can call them at once.
 */
#include "webgui/request_text.h"

#include <civetweb.h>

#include <cstring>

namespace {

// Gives -1 for a character that is no hex digit; callers test for that before combining two
// digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// ASCII only, whatever the locale: each byte of a UTF-8 character fails the test and is
// percent-encoded.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

uri_check clean_request_uri(const char* raw, size_t raw_len, std::string* out) {
    // Cleared first and filled only at the end, so a refused path leaves the output empty.
    out->clear();
    if (raw == nullptr || raw_len == 0 || raw[0] != '/') return uri_check::malformed;

    std::string decoded;
    decoded.reserve(raw_len);
    for (size_t i = 0; i < raw_len; i++) {
        char c = raw[i];
        if (c == '%') {
            // Both digits must lie inside the text: "/%4" has length 3 with the "%" at 1, and 1 +
            // 2 >= 3 refuses it.
            if (i + 2 >= raw_len) return uri_check::malformed;
            int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
            if (hi < 0 || lo < 0) return uri_check::malformed;
            // "%2F" becomes 2 * 16 + 15 = 47, a real "/", and separates segments from here on.
            // Decoding happens once: "%252e" ends as the text "%2e".
            c = char(hi * 16 + lo);
            i += 2;
        }
        // A zero byte would end the path early wherever it is later used as a C string.
        if (c == '\0') return uri_check::escapes;
        decoded.push_back(c);
    }

    // Segments split on both separators: the namespace treats "\\" as one too.
    size_t start = 0;
    while (start <= decoded.size()) {
        size_t end = start;
        while (end < decoded.size() && !is_path_separator(decoded[end])) end++;
        // Looks at decoded text, so "%2e%2e" is caught as well. Only a whole segment counts:
        // "a..b" passes.
        if (end - start == 2 && decoded[start] == '.' && decoded[start + 1] == '.') return uri_check::escapes;
        start = end + 1;
    }

    // Rebuild from "/"-separated segments, dropping empty and "." ones.
    std::string clean = "/";
    // Position 0 is known to be "/". "/a//./b/" yields the segments "a", "", ".", "b" and "",
    // which rebuild to "/a/b"; the trailing test then restores the last "/".
    start = 1;
    while (start <= decoded.size()) {
        size_t end = decoded.find('/', start);
        if (end == std::string::npos) end = decoded.size();
        size_t n = end - start;
        bool skip = n == 0 || (n == 1 && decoded[start] == '.');
        if (!skip) {
            if (clean.back() != '/') clean.push_back('/');
            clean.append(decoded, start, n);
        }
        start = end + 1;
    }
    // A final "." segment names the directory itself, so "/a/." becomes "/a/".
    bool trailing = decoded.back() == '/' ||
                    (decoded.size() >= 2 && decoded.compare(decoded.size() - 2, 2, "/.") == 0);
    if (trailing && clean.back() != '/') clean.push_back('/');
    *out = std::move(clean);
    return uri_check::clean;
}

int get_request_var(const char* query, size_t query_len, const char* body, size_t body_len, const char* name,
                    char* buf, size_t buf_size) {
    if (buf == nullptr || buf_size == 0) return -1;
    buf[0] = '\0';
    const char* sources[2] = {query, body};
    size_t lengths[2] = {query_len, body_len};
    for (int s = 0; s < 2; s++) {
        if (sources[s] == nullptr || lengths[s] == 0) continue;
        int n = mg_get_var(sources[s], lengths[s], name, buf, buf_size);
        // An empty value counts as found: "x=" in the query returns 0 and the body is not
        // consulted.
        if (n >= 0) return int(strnlen(buf, buf_size));  // a decoded %00 ends the value
        buf[0] = '\0';
        // The search ends here, so a query value that is too long is not replaced by one from the
        // body.
        if (n == -2) return -1;  // present but too long: treated as absent
    }
    return -1;
}

namespace {

std::string form_decoded(const char* text, size_t len) {
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (c == '+') {
            // Applies to a literal "+" only; "%2B" is decoded in the other branch and stays a plus
            // sign.
            c = ' ';
        } else if (c == '%' && i + 2 < len && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            c = char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        }
        if (c == '\0') break;
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::vector<form_field> form_fields(const char* text, size_t len) {
    std::vector<form_field> fields;
    if (text == nullptr) return fields;
    size_t start = 0;
    while (start < len) {
        const char* amp = static_cast<const char*>(memchr(text + start, '&', len - start));
        const size_t end = amp ? size_t(amp - text) : len;
        if (end > start) {
            // Splits at the first "=", so "a=b=c" is the name "a" with the value "b=c". As
            // decoding comes after splitting, "%26" and "%3D" can stand inside a value.
            const char* eq = static_cast<const char*>(memchr(text + start, '=', end - start));
            const size_t name_end = eq ? size_t(eq - text) : end;
            form_field f;
            f.name = form_decoded(text + start, name_end - start);
            if (eq) f.value = form_decoded(eq + 1, end - name_end - 1);
            fields.push_back(std::move(f));
        }
        start = end + 1;
    }
    return fields;
}

void append_html_escaped(std::string& out, const char* text, size_t len) {
    for (size_t i = 0; i < len && text[i] != '\0'; i++) {
        switch (text[i]) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(text[i]);
        }
    }
}

void append_percent_encoded(std::string& out, const std::string& text, bool keep_slash) {
    static const char digits[] = "0123456789ABCDEF";
    // Unsigned, so that c >> 4 stays within 0 to 15: the byte 0xC3 gives the digits 12 and 3,
    // "%C3".
    for (unsigned char c : text) {
        if (is_unreserved(c) || (keep_slash && c == '/')) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
}

std::string last_path_component(const std::string& uri) {
    // A path ending in a separator gives an empty string.
    size_t pos = uri.find_last_of("/\\");
    return pos == std::string::npos ? uri : uri.substr(pos + 1);
}
