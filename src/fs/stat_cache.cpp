#include "fs/stat_cache.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "container/frame_index.h"
#include "vpath/strings.h"

namespace {

// The index file is looked at again at most this often per recording: the
// kernel keeps attributes for a second anyway, and a listing of thousands
// of frames then costs no system call per frame.
constexpr std::chrono::milliseconds INDEX_RECHECK_INTERVAL{1000};

// Identity of the index file a record was made from (all zero: none).
struct cached_attributes {
    std::string recording;  // as first added: its index file is the one to check
    struct stat record;
    index_file_identity index;
    std::chrono::steady_clock::time_point checked;
};

std::mutex stat_cache_lock;
std::unordered_map<std::string, cached_attributes> stat_cache;  // key: folded recording path

}  // namespace

std::optional<struct stat> stat_cache_find(const std::string& recording_path) {
    std::string key = fold_case(recording_path);
    const auto now = std::chrono::steady_clock::now();
    std::optional<cached_attributes> entry;
    {
        std::lock_guard<std::mutex> hold(stat_cache_lock);
        auto it = stat_cache.find(key);
        if (it == stat_cache.end()) return std::nullopt;
        if (now - it->second.checked < INDEX_RECHECK_INTERVAL) return it->second.record;
        entry = it->second;
    }
    // The index file is checked outside the lock, so concurrent getattrs
    // do not wait on each other's system calls.
    const bool unchanged = current_index_identity(entry->recording) == entry->index;
    std::lock_guard<std::mutex> hold(stat_cache_lock);
    auto it = stat_cache.find(key);
    if (it == stat_cache.end() || !(it->second.index == entry->index)) {  // replaced meanwhile
        if (unchanged) return entry->record;
        return std::nullopt;
    }
    if (!unchanged) {
        stat_cache.erase(it);  // the recording was indexed anew
        return std::nullopt;
    }
    it->second.checked = now;
    return entry->record;
}

void stat_cache_add(const std::string& recording_path, const struct stat& record) {
    std::string key = fold_case(recording_path);
    index_file_identity now = current_index_identity(recording_path);
    std::lock_guard<std::mutex> hold(stat_cache_lock);
    stat_cache.emplace(std::move(key), cached_attributes{recording_path, record, now, std::chrono::steady_clock::now()});
}

void release_stat_cache() {
    std::lock_guard<std::mutex> hold(stat_cache_lock);
    stat_cache.clear();
}
