// Runs an external tool as a test oracle and returns what it printed.
#pragma once

#include <cstdio>
#include <string>

// Standard output (and error, when the command redirects it) of a shell
// command; *status gets the exit status.
inline std::string run_tool(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

inline bool tool_available(const std::string& name) {
    int status = 0;
    run_tool("command -v " + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

inline bool write_bytes(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}
