// Small string helpers on which all path handling rests. A missing input
// yields a missing result.
#pragma once

#include <optional>
#include <string>

using opt_string = std::optional<std::string>;

opt_string copy_string(const char* text);
opt_string concat_string(const opt_string& a, const opt_string& b);
// a, "/", b
opt_string concat_string3(const opt_string& a, const opt_string& b);
// Lower-case ASCII fold, used for case-insensitive keys and tests.
std::string fold_case(const std::string& text);
// "/" only: on Linux "\\" is an ordinary character of a file name.
bool is_separator(char c);
bool ends_with_nocase(const char* text, const char* suffix);
inline bool ends_with_nocase(const std::string& text, const char* suffix) {
    return ends_with_nocase(text.c_str(), suffix);
}
// a and b with one separator between them, unless one of them has it.
opt_string join_path(const opt_string& a, const opt_string& b);
