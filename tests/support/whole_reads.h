// A file of the mount read whole through plain open and read calls, and
// the pixels of a frame file read that way.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct read_result {
    int error = 0;  // errno of the first call that failed, 0 when none did
    std::string bytes;
};

inline read_result read_through(const std::string& path) {
    read_result r;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        r.error = errno;
        return r;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            r.error = errno;
            break;
        }
        if (n == 0) break;
        r.bytes.append(buf, size_t(n));
    }
    close(fd);
    return r;
}

// The samples after the 64 KiB header of a frame file.
inline std::vector<uint16_t> pixels(const std::string& file) {
    constexpr size_t header_size = 65536;
    if (file.size() < header_size) return {};
    std::vector<uint16_t> px((file.size() - header_size) / 2);
    std::memcpy(px.data(), file.data() + header_size, px.size() * 2);
    return px;
}
