// A fresh temporary directory per test for recordings written with the
// recording writer; removed with everything in it afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "container/chunk_list.h"
#include "container/frame_headers.h"
#include "container/frame_index.h"
#include "krx_writer/krx_block_builder.h"
#include "krx_writer/krx_writer.h"
#include "support/temp_tree.h"

class recording_dir {
public:
    recording_dir() : path_(make_temp_dir("/tmp/krx_container_XXXXXX")) {
        made_ = !path_.empty();
        if (!made_) path_ = "/tmp";
    }
    // Only a directory of our own is removed, never the fallback.
    ~recording_dir() {
        if (made_) remove_tree(path_);
    }
    recording_dir(const recording_dir&) = delete;
    recording_dir& operator=(const recording_dir&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

    // A plan for a recording named `name` in this directory.
    krx_recording_plan plan(const std::string& name) const {
        krx_recording_plan s;
        s.path = file(name);
        return s;
    }

private:
    bool made_;
    std::string path_;
};

inline bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), bytes.size(), 1, f) == 1;
    return (fclose(f) == 0) && ok;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        fclose(f);
    }
    return out;
}

inline bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The kinds of a loaded index, as a string ("0012..."), for order checks.
inline std::string index_kinds(const frame_index& index) {
    std::string s;
    for (uint32_t i = 0; i < index.entry_count(); i++) s += char('0' + index.entry(i).kind);
    return s;
}

// What a frame buffer holds before a read, so samples a read left alone show.
constexpr uint16_t SENTINEL = 0xBEEF;

// Reads frame `n` of a recording the way the renderer does, into a buffer of
// the frame's size filled with SENTINEL first; empty when the frame's
// headers are not found. *headers (if given) receives them.
inline std::vector<uint16_t> read_frame(const std::string& path, uint32_t n, frame_headers* headers = nullptr) {
    frame_headers local;
    frame_headers& h = headers ? *headers : local;
    if (!krx_get_frame_headers(path, n, &h)) return {};
    std::vector<uint16_t> image(size_t(h.rawi.frame_width) * h.rawi.frame_height, SENTINEL);
    std::unique_ptr<chunk_list> chunks = load_chunks(path);
    if (!chunks) return {};
    get_image_data(h, chunk_file(*chunks, h.chunk_number), image.data(), image.size() * 2);
    return image;
}
