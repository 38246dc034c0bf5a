// A per-process scratch directory for the fuzz targets that need real
// files, and the files they write into it.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "container/frame_index.h"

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

// Bytes as a recording in the scratch directory: the first byte says where
// the main file ends and a chunk file begins (times 16; 0 for no chunk
// file), the rest is the recording. Any index of an earlier input is
// removed. Returns the main file's path; empty when there are no bytes.
inline std::string fuzz_write_recording(const uint8_t* data, size_t size) {
    if (size < 1) return "";
    const std::string main_path = fuzz_temp_dir() + "/clip.KRX";
    const std::string chunk_path = fuzz_temp_dir() + "/clip.K00";
    size_t body = size - 1;
    size_t split = data[0] == 0 ? body : std::min(body, size_t(data[0]) * 16);
    fuzz_write_file(main_path, data + 1, split);
    if (split < body)
        fuzz_write_file(chunk_path, data + 1 + split, body - split);
    else
        unlink(chunk_path.c_str());
    unlink(index_file_name(main_path).c_str());
    return main_path;
}
