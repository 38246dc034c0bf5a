// What the decoder tests need around the raw decoders they use as oracles:
// running them, reading the 16-bit PGM they extract, and checking their
// text output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/tool_runner.h"

// The first of the decoder tools that is not installed; empty when all are.
inline std::string missing_decoder_tool() {
    for (const char* tool : {"dcraw", "raw-identify", "unprocessed_raw", "exiftool"})
        if (!tool_available(tool)) return tool;
    return "";
}

// Samples of a 16-bit binary PGM (big-endian); empty when it is not one.
inline std::vector<uint16_t> read_pgm16(const std::string& bytes, int* width, int* height) {
    int w = 0, h = 0, maxval = 0, consumed = 0;
    if (sscanf(bytes.c_str(), "P5 %d %d %d%n", &w, &h, &maxval, &consumed) != 3 || maxval < 256) return {};
    size_t start = size_t(consumed) + 1;
    if (bytes.size() < start + size_t(w) * h * 2) return {};
    std::vector<uint16_t> v(size_t(w) * h);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = uint16_t(uint8_t(bytes[start + 2 * i]) << 8 | uint8_t(bytes[start + 2 * i + 1]));
    *width = w;
    *height = h;
    return v;
}

// The whole file as bytes; empty when it cannot be read.
inline std::string read_whole_file(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
