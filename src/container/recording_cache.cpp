// The process-wide cache of recording handles: one per recording path,
// looked at again at most once per recheck interval, built at most once at
// a time per path (the lock that also keeps a reader from loading an index
// file another thread is still writing), bounded in handles and open files.
#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "container/recording.h"

namespace {

constexpr size_t MAX_RECORDINGS = 32;
// Open chunk files kept by cached handles; a handle that would pass it
// pushes out the least recently used ones.
constexpr size_t MAX_OPEN_FILES = 400;

struct recording_slot {
    std::mutex build_lock;  // one build (and index write) at a time per path
    recording_ptr current;
    std::chrono::steady_clock::time_point checked;
    uint64_t last_use = 0;
};

std::mutex cache_lock;
std::unordered_map<std::string, std::shared_ptr<recording_slot>> cache;
uint64_t use_clock = 0;
std::atomic<int64_t> recheck_ms{0};

size_t open_files_locked() {
    size_t n = 0;
    for (const auto& entry : cache)
        if (entry.second->current) n += size_t(entry.second->current->chunks.count());
    return n;
}

// Drops least recently used handles until the bounds hold; `keep` stays.
void trim_locked(const std::string& keep) {
    while (cache.size() > MAX_RECORDINGS || (cache.size() > 1 && open_files_locked() > MAX_OPEN_FILES)) {
        auto oldest = cache.end();
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->first != keep && (oldest == cache.end() || it->second->last_use < oldest->second->last_use))
                oldest = it;
        if (oldest == cache.end()) break;
        cache.erase(oldest);
    }
}

bool fresh(const recording_slot& slot, std::chrono::steady_clock::time_point now) {
    return slot.current && now - slot.checked < std::chrono::milliseconds(recheck_ms.load());
}

// The slot of a path, made when there is none, noted as just used.
std::shared_ptr<recording_slot> use_slot_locked(const std::string& path) {
    std::shared_ptr<recording_slot>& entry = cache[path];
    if (!entry) entry = std::make_shared<recording_slot>();
    entry->last_use = ++use_clock;
    return entry;
}

// A handle just checked or built becomes the slot's current one.
recording_ptr install(const std::string& path, recording_slot& slot, recording_ptr current) {
    std::lock_guard<std::mutex> hold(cache_lock);
    slot.current = current;
    slot.checked = std::chrono::steady_clock::now();
    trim_locked(path);
    return current;
}

}  // namespace

recording_ptr open_recording(const std::string& path) {
    std::shared_ptr<recording_slot> slot;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        slot = use_slot_locked(path);
        if (fresh(*slot, std::chrono::steady_clock::now())) return slot->current;
    }
    // Checking and building happen outside the cache lock, so readers of
    // other recordings never wait for them.
    std::lock_guard<std::mutex> build(slot->build_lock);
    recording_ptr current;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        if (fresh(*slot, std::chrono::steady_clock::now())) return slot->current;
        current = slot->current;
    }
    if (!current || !recording_unchanged(*current)) current = build_recording(path);
    return install(path, *slot, current);
}

recording_ptr open_recording_anew(const std::string& path, const recording_ptr& stale) {
    std::shared_ptr<recording_slot> slot;
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        slot = use_slot_locked(path);
    }
    std::lock_guard<std::mutex> build(slot->build_lock);
    {
        std::lock_guard<std::mutex> hold(cache_lock);
        if (slot->current && slot->current != stale) return slot->current;
    }
    return install(path, *slot, build_recording(path, true));
}

void set_recording_recheck_interval(std::chrono::milliseconds interval) { recheck_ms.store(interval.count()); }

void forget_recording(const std::string& path) {
    std::lock_guard<std::mutex> hold(cache_lock);
    auto it = cache.find(path);
    if (it != cache.end()) it->second->checked = std::chrono::steady_clock::time_point{};
}

void release_recordings() {
    std::unordered_map<std::string, std::shared_ptr<recording_slot>> dropped;
    std::lock_guard<std::mutex> hold(cache_lock);
    dropped.swap(cache);
}

size_t cached_recording_count() {
    std::lock_guard<std::mutex> hold(cache_lock);
    return cache.size();
}

std::unique_ptr<frame_index> get_index(const std::string& recording_path) {
    recording_ptr r = open_recording(recording_path);
    if (r->chunks.count() == 0 || r->index.block.empty()) return nullptr;
    return std::unique_ptr<frame_index>(new frame_index(r->index));
}

uint32_t count_video_frames(const std::string& recording_path) { return open_recording(recording_path)->frame_count(); }

int krx_get_frame_headers(const std::string& recording_path, uint32_t frame_number, frame_headers* out) {
    return recording_frame_headers(*open_recording(recording_path), frame_number, out);
}
