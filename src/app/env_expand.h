// %NAME% references in a path, expanded from the environment.
#pragma once

#include <optional>
#include <string>

// Expansion buffer of the source path, terminator included.
constexpr size_t ENV_EXPANSION_LIMIT = 260;

// Each %NAME% of a set variable is replaced by its value; unknown names and
// a lone "%" stay as typed. Nothing when the input is missing or the result
// does not fit the limit.
std::optional<std::string> expand_environment_strings(const char* text);
