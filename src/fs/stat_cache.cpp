#include "fs/stat_cache.h"

#include <mutex>
#include <unordered_map>

#include "container/frame_index.h"
#include "fs/strings.h"

namespace {

struct cached_attributes {
    std::string recording;  // as first added: its index file is the one to check
    struct stat record;
    index_identity index;
};

std::mutex stat_cache_lock;
std::unordered_map<std::string, cached_attributes> stat_cache;  // key: folded recording path

}  // namespace

bool index_identity::operator==(const index_identity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
}

index_identity current_index_identity(const std::string& recording_path) {
    index_identity id;
    struct stat st;
    if (stat(index_file_name(recording_path).c_str(), &st) == 0) {
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.size = st.st_size;
        id.modified = st.st_mtim;
    }
    return id;
}

std::optional<struct stat> stat_cache_find(const std::string& recording_path) {
    std::string key = fold_case(recording_path);
    std::optional<cached_attributes> entry;
    {
        std::lock_guard<std::mutex> hold(stat_cache_lock);
        auto it = stat_cache.find(key);
        if (it == stat_cache.end()) return std::nullopt;
        entry = it->second;
    }
    // The index file is checked outside the lock, so concurrent getattrs
    // do not wait on each other's system calls.
    if (current_index_identity(entry->recording) == entry->index) return entry->record;
    std::lock_guard<std::mutex> hold(stat_cache_lock);
    auto it = stat_cache.find(key);
    if (it != stat_cache.end() && it->second.index == entry->index) stat_cache.erase(it);  // indexed anew
    return std::nullopt;
}

void stat_cache_add(const std::string& recording_path, const struct stat& record) {
    std::string key = fold_case(recording_path);
    index_identity now = current_index_identity(recording_path);
    std::lock_guard<std::mutex> hold(stat_cache_lock);
    stat_cache.emplace(std::move(key), cached_attributes{recording_path, record, now});
}

void release_stat_cache() {
    std::lock_guard<std::mutex> hold(stat_cache_lock);
    stat_cache.clear();
}
