// Temporary directory trees for tests that write real files.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// A fresh directory named from `pattern` (ending in XXXXXX); empty when
// none could be made.
inline std::string make_temp_dir(const std::string& pattern) {
    std::string p = pattern;
    return mkdtemp(&p[0]) ? p : std::string();
}

// Removes the directory and everything below it; symbolic links are
// removed, never followed.
inline void remove_tree(const std::string& p) {
    if (p.empty()) return;
    if (DIR* d = opendir(p.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            std::string c = p + "/" + n;
            struct stat st;
            if (lstat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(c);
            else
                unlink(c.c_str());
        }
        closedir(d);
    }
    rmdir(p.c_str());
}
