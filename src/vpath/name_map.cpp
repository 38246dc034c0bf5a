// Virtual paths under which a listing showed a recording by its display
// name, mapped to the recording file. The map holds the names of one naming
// scheme: a name shown under another one no longer leads anywhere, and a
// listing replaces what an earlier listing of the same directory showed.
#include <mutex>
#include <unordered_map>

#include "settings/krxfs_config.h"
#include "vpath/paths.h"
#include "vpath/strings.h"

namespace {

struct shown_name {
    std::string recording;
    std::string virtual_path;  // as listed
};

std::mutex name_map_lock;
std::unordered_map<std::string, shown_name> name_map;  // folded virtual path ->
std::unordered_map<std::string, std::string> shown_as;  // recording -> virtual path
int map_scheme = 0;

// Keys ignore letter case.
std::string name_key(const std::string& virtual_path) { return fold_case(virtual_path); }

int current_scheme() { return take_settings_snapshot().values.name_scheme; }

// Empties the map when `scheme` is not the one its names were shown under.
void use_scheme_locked(int scheme) {
    if (scheme == map_scheme) return;
    name_map.clear();
    shown_as.clear();
    map_scheme = scheme;
}

void add_locked(const std::string& recording_path, const std::string& virtual_path, bool replace) {
    std::string key = name_key(virtual_path);
    auto it = name_map.find(key);
    if (it != name_map.end()) {
        if (!replace) return;  // a present key is kept
        shown_as.erase(it->second.recording);
    }
    name_map[key] = shown_name{recording_path, virtual_path};
    shown_as[recording_path] = virtual_path;
}

// The directory part of a key.
std::string parent_of(const std::string& key) {
    const size_t slash = key.rfind('/');
    return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

}  // namespace

void name_map_add(const std::string& recording_path, const std::string& virtual_path) {
    const int scheme = current_scheme();
    std::lock_guard<std::mutex> hold(name_map_lock);
    use_scheme_locked(scheme);
    add_locked(recording_path, virtual_path, false);
}

void name_map_replace_directory(const std::string& virtual_dir,
                                const std::vector<std::pair<std::string, std::string>>& shown) {
    const int scheme = current_scheme();
    std::string dir = name_key(virtual_dir);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir == "/") dir.clear();
    std::lock_guard<std::mutex> hold(name_map_lock);
    use_scheme_locked(scheme);
    for (auto it = name_map.begin(); it != name_map.end();) {
        if (parent_of(it->first) == dir) {
            shown_as.erase(it->second.recording);
            it = name_map.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [recording, virtual_path] : shown) add_locked(recording, virtual_path, true);
}

opt_string name_map_find(const std::string& virtual_path) {
    std::string key = name_key(virtual_path);
    {
        std::lock_guard<std::mutex> hold(name_map_lock);
        if (name_map.empty()) return std::nullopt;
    }
    const int scheme = current_scheme();
    std::lock_guard<std::mutex> hold(name_map_lock);
    if (scheme != map_scheme) return std::nullopt;
    auto it = name_map.find(key);
    if (it == name_map.end()) return std::nullopt;
    return it->second.recording;
}

opt_string name_map_shown_path(const std::string& recording_path) {
    {
        std::lock_guard<std::mutex> hold(name_map_lock);
        if (shown_as.empty()) return std::nullopt;
    }
    const int scheme = current_scheme();
    std::lock_guard<std::mutex> hold(name_map_lock);
    auto it = shown_as.find(recording_path);
    if (scheme != map_scheme || it == shown_as.end()) return std::nullopt;
    return it->second;
}

opt_string name_map_shown_name(const std::string& recording_path) {
    const opt_string shown = name_map_shown_path(recording_path);
    if (!shown) return std::nullopt;
    return shown->substr(shown->rfind('/') + 1);
}

void release_name_map() {
    std::lock_guard<std::mutex> hold(name_map_lock);
    name_map.clear();
    shown_as.clear();
    map_scheme = 0;
}
