// The frame buffer cache: a process-wide list of rendered files in creation
// order, with its own lock. The list lock is always taken before a record's
// lock, never the other way round.
#include "render/frame_cache.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

#include "settings/krxfs_config.h"

namespace {

std::mutex list_lock;
// Oldest first. The list holds one reference per record; callers of
// get_image_buffer hold theirs, so a record removed by the eviction stays
// valid until its last user drops it.
std::vector<image_buffer_ptr> list;

// Pool of data parts freed by removed records. Only large parts are worth
// keeping; a handful covers the common open-read-close pattern, and one
// more per frame of read-ahead keeps its workers off fresh pages.
constexpr size_t POOL_MIN_SIZE = 1 << 20;
constexpr size_t POOL_CAPACITY = 4;
std::atomic<size_t> pool_extra{0};
struct pooled_part {
    size_t size;
    std::unique_ptr<uint8_t[]> bytes;
};
std::mutex pool_lock;
std::vector<pooled_part> pool;

void recycle_data_part(std::unique_ptr<uint8_t[]> bytes, size_t size) {
    if (!bytes || size < POOL_MIN_SIZE) return;
    std::lock_guard<std::mutex> guard(pool_lock);
    if (pool.size() >= POOL_CAPACITY + pool_extra.load()) pool.erase(pool.begin());  // keep the most recent sizes
    pool.push_back(pooled_part{size, std::move(bytes)});
}

void destroy_record(image_buffer* record) {
    recycle_data_part(std::move(record->data), record->data_size);
    delete record;
}

image_buffer_ptr find_image_buffer(const std::string& path) {
    for (const image_buffer_ptr& record : list)
        if (record->path == path) return record;
    return nullptr;
}

void remove_at(size_t index) { list.erase(list.begin() + static_cast<std::ptrdiff_t>(index)); }

// The largest record rendered so far, and the share of memory the cache may
// take; both under the list lock.
uint64_t largest_record = 0;
uint64_t memory_share_override = 0;
uint32_t extra_records = 0;  // the read-ahead depth

uint64_t quarter_of_memory() {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return uint64_t(1) << 30;
    return uint64_t(pages) * uint64_t(page) / 4;
}

uint64_t byte_limit_locked() {
    uint64_t share = memory_share_override ? memory_share_override : quarter_of_memory();
    uint64_t by_records = largest_record * (IMAGE_BUFFER_MAX_RECORDS + extra_records);
    return by_records && by_records < share ? by_records : share;
}

uint64_t listed_bytes() {
    uint64_t total = 0;
    for (const image_buffer_ptr& record : list) total += record->bytes.load(std::memory_order_relaxed);
    return total;
}

// The oldest record other than `kept` (none: every one may go), released
// ones only unless `open_too`; list.size() when there is none.
size_t oldest_victim(const image_buffer* kept, bool open_too) {
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].get() != kept && (open_too || list[i]->in_use.load(std::memory_order_acquire) == 0)) return i;
    return list.size();
}

// After `kept` was rendered: released records go first, oldest first, then
// the oldest ones still open; `kept` itself stays.
void trim_to_byte_limit(const image_buffer_ptr& kept) {
    const uint64_t limit = byte_limit_locked();
    while (listed_bytes() > limit) {
        size_t victim = oldest_victim(kept.get(), false);
        if (victim == list.size()) victim = oldest_victim(kept.get(), true);
        if (victim == list.size()) break;
        remove_at(victim);
    }
}

// Records the size of a finished render and keeps the cache in its bound.
void account_render(const image_buffer_ptr& record, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(list_lock);
    record->bytes.store(bytes, std::memory_order_relaxed);
    if (bytes > largest_record) largest_record = bytes;
    if (find_image_buffer(record->path) == record) trim_to_byte_limit(record);
}

// The in_use mark is atomic, so the eviction reads it without waiting for a
// record whose render holds its lock; the mark cannot change meanwhile
// because releases by path need the list lock, which the eviction holds.
void evict_image_buffers() {
    while (list.size() > IMAGE_BUFFER_SOFT_LIMIT + extra_records) {
        const size_t found = oldest_victim(nullptr, false);
        if (found == list.size()) break;
        remove_at(found);
    }
    while (list.size() > IMAGE_BUFFER_HARD_LIMIT + extra_records) remove_at(0);
}

// A new record for the current settings (or the snapshot given).
image_buffer_ptr new_image_buffer(const std::string& path, const settings_snapshot* settings = nullptr) {
    evict_image_buffers();
    image_buffer* raw = new (std::nothrow) image_buffer;
    if (!raw) return nullptr;
    image_buffer_ptr record(raw, destroy_record);
    record->path = path;
    if (settings) record->settings = *settings;
    list.push_back(record);
    return record;
}

}  // namespace

std::unique_ptr<uint8_t[]> acquire_data_part(size_t size, bool zeroed) {
    std::unique_ptr<uint8_t[]> bytes;
    {
        std::lock_guard<std::mutex> guard(pool_lock);
        for (size_t i = pool.size(); i-- > 0;) {
            if (pool[i].size == size) {
                bytes = std::move(pool[i].bytes);
                pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    if (!bytes) bytes.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    if (bytes && zeroed) memset(bytes.get(), 0, size);
    return bytes;
}

namespace {

// Whether a record stands for this version: the settings generation of its
// snapshot (unless its render showed that it does not depend on them) and
// the recording it was made from (the one it was made for until then; a
// record made for none matches none before its render).
bool stands_for(const image_buffer& record, const std::shared_ptr<const recording>& source, uint64_t settings) {
    const bool made = record.made.load(std::memory_order_acquire);
    if ((!made || record.depends_on_settings) &&
        record.settings.generation[int(settings_use::frames)] != settings)
        return false;
    return (made ? record.source : record.version_source) == source;
}

// A record made (or being made) from a recording or with settings that have
// changed since: it is not served to a new requester again. Its holders keep
// it.
bool is_stale(const image_buffer& record) {
    const bool made = record.made.load(std::memory_order_acquire);
    if ((!made || record.depends_on_settings) &&
        record.settings.generation[int(settings_use::frames)] != settings_generation(settings_use::frames))
        return true;
    const std::shared_ptr<const recording>& source = made ? record.source : record.version_source;
    return source && open_recording(source->path) != source;
}

void drop_from_list(const image_buffer_ptr& record) {
    for (size_t i = 0; i < list.size(); i++)
        if (list[i] == record) {
            remove_at(i);
            return;
        }
}

// Renders a listed record that has no data part yet, under its lock.
image_buffer_ptr render_listed(image_buffer_ptr record, image_renderer renderer) {
    uint64_t rendered_bytes = 0;
    {
        std::lock_guard<std::mutex> guard(record->lock);
        if (record->data || !renderer) return record;
        if (renderer(*record) && record->data) {
            rendered_bytes = uint64_t(record->header_size) + record->data_size;
            record->made.store(true, std::memory_order_release);  // what the renderer noted is complete
        }
    }
    if (rendered_bytes) account_render(record, rendered_bytes);
    return record;
}

}  // namespace

image_buffer_ptr render_image_buffer(image_buffer_ptr record, image_renderer renderer) {
    return record ? render_listed(std::move(record), renderer) : nullptr;
}

image_buffer_ptr open_image_buffer(const std::string& path, const std::shared_ptr<const recording>& source,
                                   const settings_snapshot& settings) {
    const uint64_t generation = settings.generation[int(settings_use::frames)];
    std::lock_guard<std::mutex> guard(list_lock);
    image_buffer_ptr record = find_image_buffer(path);
    if (record && stands_for(*record, source, generation)) {
        record->ahead.store(false);
        record->in_use.store(1, std::memory_order_release);
        return record;
    }
    if (record) drop_from_list(record);  // its holders keep it
    record = new_image_buffer(path, &settings);
    if (!record) return nullptr;
    record->version_source = source;
    record->in_use.store(1, std::memory_order_release);
    return record;
}

namespace {

// The listed record of the path that may still be served, or else a new
// one, marked in use for a reader or as rendered ahead; `created` says
// which. Nothing when no record could be made.
image_buffer_ptr current_or_new(const std::string& path, bool ahead, bool* created,
                                const std::shared_ptr<const recording>& source = nullptr) {
    for (;;) {
        image_buffer_ptr record;
        {
            std::lock_guard<std::mutex> guard(list_lock);
            record = find_image_buffer(path);
            if (!record) {
                record = new_image_buffer(path);
                if (record) record->version_source = source;
                if (record && ahead) record->ahead.store(true);
                if (record && !ahead) record->in_use.store(1, std::memory_order_release);
                *created = true;
                return record;
            }
        }
        // Checked outside the list lock: it may look at the recording's files.
        *created = false;
        if (!is_stale(*record)) return record;
        std::lock_guard<std::mutex> guard(list_lock);
        if (find_image_buffer(path) == record) drop_from_list(record);
    }
}

}  // namespace

image_buffer_ptr get_image_buffer(const std::string& path, image_renderer renderer) {
    bool created;
    image_buffer_ptr record = current_or_new(path, false, &created);
    if (!record) return nullptr;
    if (!created && record->ahead.exchange(false)) record->in_use.store(1, std::memory_order_release);  // its first reader
    return render_listed(std::move(record), renderer);
}

image_buffer_ptr render_ahead_image_buffer(const std::string& path, image_renderer renderer,
                                           const std::shared_ptr<const recording>& source) {
    bool created;
    image_buffer_ptr record = current_or_new(path, true, &created, source);
    if (!record || !created) return nullptr;  // there already: rendered or under way
    return render_listed(std::move(record), renderer);
}

void finish_image_buffer(const std::string& path, image_renderer renderer) {
    bool created;
    image_buffer_ptr record = current_or_new(path, true, &created);
    if (record) render_listed(std::move(record), renderer);  // waits on the record's lock while another renders it
}

void drop_rendered_ahead(const std::string& path) {
    std::vector<image_buffer_ptr> dropped;  // released after the lock
    std::lock_guard<std::mutex> guard(list_lock);
    for (size_t i = list.size(); i-- > 0;) {
        if (!list[i]->ahead.load() || (!path.empty() && list[i]->path != path)) continue;
        dropped.push_back(list[i]);
        remove_at(i);
    }
}

void release_image_buffer_path(const std::string& path) {
    std::lock_guard<std::mutex> guard(list_lock);
    image_buffer_ptr record = find_image_buffer(path);
    if (record) record->in_use.store(0, std::memory_order_release);
}

void unpin_image_buffer(image_buffer& record) {
    std::lock_guard<std::mutex> guard(record.lock);
    record.in_use.store(0, std::memory_order_release);
}

void release_image_buffers() {
    std::vector<image_buffer_ptr> dropped;
    {
        std::lock_guard<std::mutex> guard(list_lock);
        dropped.swap(list);
        largest_record = 0;
    }
    dropped.clear();
    std::lock_guard<std::mutex> guard(pool_lock);
    pool.clear();
}

uint64_t image_buffer_byte_limit() {
    std::lock_guard<std::mutex> guard(list_lock);
    return byte_limit_locked();
}

void set_image_buffer_memory_share(uint64_t bytes) {
    std::lock_guard<std::mutex> guard(list_lock);
    memory_share_override = bytes;
}

uint64_t image_buffer_bytes() {
    std::lock_guard<std::mutex> guard(list_lock);
    return listed_bytes();
}

void set_image_buffer_extra_records(uint32_t records) {
    std::lock_guard<std::mutex> guard(list_lock);
    extra_records = records;
    pool_extra = records;
}

uint32_t image_buffer_pinned_count() {
    std::lock_guard<std::mutex> guard(list_lock);
    uint32_t pinned = 0;
    for (const image_buffer_ptr& record : list) pinned += record->in_use.load(std::memory_order_acquire) != 0;
    return pinned;
}

uint32_t image_buffer_count() {
    std::lock_guard<std::mutex> guard(list_lock);
    return static_cast<uint32_t>(list.size());
}

std::vector<std::string> image_buffer_paths() {
    std::lock_guard<std::mutex> guard(list_lock);
    std::vector<std::string> paths;
    for (const image_buffer_ptr& record : list) paths.push_back(record->path);
    return paths;
}
