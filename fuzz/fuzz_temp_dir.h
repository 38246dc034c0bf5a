// A per-process scratch directory for the fuzz targets that need real files.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// The path lives in a plain array: the exit handler runs after static
// strings may already be gone.
inline char* fuzz_temp_dir_path() {
    static char path[] = "/tmp/krx_fuzz_XXXXXX";
    return path;
}

// Removes the scratch directory and the files in it at exit.
inline void fuzz_remove_temp_dir();

inline const std::string& fuzz_temp_dir() {
    static const std::string dir = [] {
        const char* made = mkdtemp(fuzz_temp_dir_path());
        if (made) std::atexit(fuzz_remove_temp_dir);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

inline void fuzz_remove_temp_dir() {
    const std::string dir = fuzz_temp_dir_path();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = dir + "/" + name;
            // An index "file" may have been left as a directory by an input.
            if (unlink(path.c_str()) != 0) rmdir(path.c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

inline bool fuzz_write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || fwrite(data, size, 1, f) == 1;
    return (fclose(f) == 0) && ok;
}
