// A per-process scratch directory for the fuzz targets that need real files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline const std::string& fuzz_temp_dir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/krx_fuzz_XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

inline bool fuzz_write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || fwrite(data, size, 1, f) == 1;
    return (fclose(f) == 0) && ok;
}
