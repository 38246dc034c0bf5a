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
// Turns every "\\" into "/", the separator of the paths the program builds.
std::string& normalize_separators(std::string& path);
// Lower-case ASCII fold, used for case-insensitive keys and tests.
std::string fold_case(const std::string& text);
