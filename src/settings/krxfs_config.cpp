// The process-wide settings record, the lock that makes snapshots and
// changes of it whole, and the generations of what the settings change.
#include "settings/krxfs_config.h"

#include <cstring>
#include <mutex>

#include "settings/settings_table.h"

krxfs_config_t krxfs_config;
std::atomic<int> panel_stop{0};

namespace {

std::mutex settings_lock;
// Indexed by settings_use. They are raised only under settings_lock, but settings_generation reads
// them without it.
std::atomic<uint64_t> generations[settings_use_count];

template <class T>
void put_field(krxfs_config_t& record, size_t offset, T value) {
    // Writes as many bytes as T has, so T must be the exact type of the field at that offset.
    std::memcpy(reinterpret_cast<char*>(&record) + offset, &value, sizeof value);
}

}  // namespace

settings_snapshot take_settings_snapshot(const krxfs_config_t& record) {
    settings_snapshot s;
    std::lock_guard<std::mutex> hold(settings_lock);
    s.values = record;
    // Relaxed loads are enough here: store_settings raises the counters under the same lock, so
    // they match the values just copied.
    for (int u = 0; u < settings_use_count; u++) s.generation[u] = generations[u].load(std::memory_order_relaxed);
    return s;
}

uint64_t settings_generation(settings_use use) { return generations[int(use)].load(std::memory_order_acquire); }

void store_settings(krxfs_config_t& record, const setting_change* changes, size_t count) {
    std::lock_guard<std::mutex> hold(settings_lock);
    unsigned changed_uses = 0;
    for (size_t i = 0; i < count; i++) {
        const setting_def& s = *changes[i].setting;
        // Storing the value a field already has raises no generation, so frames rendered with it
        // stay current.
        if (setting_value(record, s) == changes[i].value) continue;
        if (s.type == setting_type::integer) put_field<int>(record, s.offset, int(changes[i].value));
        if (s.type == setting_type::real) put_field<double>(record, s.offset, changes[i].value);
        changed_uses |= s.uses;
    }
    // Runs after all fields are written and raises each use at most once: changing chroma_smooth
    // and badpix together adds 1 to the frames counter.
    for (int u = 0; u < settings_use_count; u++)
        if (changed_uses & use_bit(settings_use(u))) generations[u].fetch_add(1, std::memory_order_release);
}

bool store_setting(const char* name, double value, krxfs_config_t& record) {
    const setting_def* s = find_setting(name);
    if (!s || !setting_accepts(*s, value)) return false;
    const setting_change change = {s, value};
    store_settings(record, &change, 1);
    return true;
}
