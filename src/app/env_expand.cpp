/*
 * Copies the text in one pass from left to right and puts in values as it goes; a value that
 * itself contains "%" is not expanded again.
 */
#include "app/env_expand.h"

#include <cstdlib>
#include <cstring>

std::optional<std::string> expand_environment_strings(const char* text) {
    if (!text) return std::nullopt;
    std::string out;
    const char* p = text;
    while (*p) {
        const char* close = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
        // In "%%A%" the first "%" is copied alone, and the second then opens the name A.
        if (!close || close == p + 1) {
            out += *p++;
            continue;
        }
        std::string name(p + 1, size_t(close - p - 1));
        if (const char* value = std::getenv(name.c_str()))
            out += value;
        else
            out.append(p, size_t(close - p + 1));  // unknown: kept as typed
        p = close + 1;
    }
    if (out.size() + 1 > ENV_EXPANSION_LIMIT) return std::nullopt;
    return out;
}
