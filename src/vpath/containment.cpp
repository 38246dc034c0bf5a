/*
 * Resolves paths with realpath and compares the results as text, keeping one root's canonical form
 * so that repeated checks cost a stat.
 */
#include "vpath/containment.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

namespace {

struct kept_root {
    std::string text;
    dev_t device = 0;
    ino_t inode = 0;
    std::string canonical;
};

std::mutex root_lock;  // guards `kept`
kept_root kept;

}  // namespace

opt_string canonical_path(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    // errno stays as realpath set it; where_it_lands reads it to tell a missing entry from other
    // errors.
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    free(resolved);
    return out;
}

opt_string canonical_root(const std::string& root) {
    struct stat st;
    if (stat(root.c_str(), &st) != 0) return std::nullopt;
    {
        std::lock_guard<std::mutex> guard(root_lock);
        if (kept.text == root && kept.device == st.st_dev && kept.inode == st.st_ino && !kept.canonical.empty())
            return kept.canonical;
    }
    // Resolved without the lock, so two threads may both get here; the later store stays.
    opt_string canonical = canonical_path(root);
    if (!canonical) return std::nullopt;
    std::lock_guard<std::mutex> guard(root_lock);
    kept = {root, st.st_dev, st.st_ino, *canonical};
    return canonical;
}

bool canonical_below(const std::string& root, const std::string& resolved) {
    if (root.empty() || resolved.empty()) return false;
    if (root == "/") return resolved[0] == '/';
    // The slash test refuses siblings: for root "/srv/a", "/srv/ab" has 'b' at index 6.
    return resolved == root || (resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0 &&
                                resolved[root.size()] == '/');
}
