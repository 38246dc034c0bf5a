/*
 * Builds and compares path text byte by byte without consulting the locale, so bytes outside the
 * ASCII letters pass through unchanged.
 */
#include "vpath/strings.h"

opt_string copy_string(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

opt_string concat_string(const opt_string& a, const opt_string& b) {
    if (!a || !b) return std::nullopt;
    return *a + *b;
}

opt_string concat_string3(const opt_string& a, const opt_string& b) {
    if (!a || !b) return std::nullopt;
    std::string out;
    out.reserve(a->size() + 1 + b->size());
    out += *a;
    out += '/';
    out += *b;
    return out;
}

std::string fold_case(const std::string& text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool is_separator(char c) { return c == '/'; }

// Compares the last m bytes of text with both sides folded, so "A.KRX" matches ".krx". Empty text
// fails even for an empty suffix, and n < m is tested first because n - m would wrap around.
bool ends_with_nocase(const char* text, const char* suffix) {
    if (!text || !suffix || !*text) return false;
    size_t n = std::char_traits<char>::length(text);
    size_t m = std::char_traits<char>::length(suffix);
    if (n < m) return false;
    const char* tail = text + (n - m);
    for (size_t i = 0; i < m; i++) {
        char a = tail[i], b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

opt_string join_path(const opt_string& a, const opt_string& b) {
    if (!a || !b) return std::nullopt;
    bool a_ends = !a->empty() && is_separator(a->back());
    bool b_starts = !b->empty() && is_separator(b->front());
    // When both sides bring the separator one is dropped: "a/" and "/b" give "a/b".
    if (a_ends) return *a + (b_starts ? b->substr(1) : *b);
    if (b_starts) return *a + *b;
    return concat_string3(a, b);
}
