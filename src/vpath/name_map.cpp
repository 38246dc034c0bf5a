// Virtual paths under which a listing showed a recording by its display
// name, mapped to the recording file. Only grows until shutdown.
#include <mutex>
#include <unordered_map>

#include "vpath/paths.h"
#include "vpath/strings.h"

namespace {

std::mutex name_map_lock;
std::unordered_map<std::string, std::string> name_map;

// Keys ignore letter case.
std::string name_key(const std::string& virtual_path) { return fold_case(virtual_path); }

}  // namespace

void name_map_add(const std::string& recording_path, const std::string& virtual_path) {
    std::string key = name_key(virtual_path);
    std::lock_guard<std::mutex> hold(name_map_lock);
    name_map.emplace(std::move(key), recording_path);  // a present key is kept
}

opt_string name_map_find(const std::string& virtual_path) {
    std::string key = name_key(virtual_path);
    std::lock_guard<std::mutex> hold(name_map_lock);
    auto it = name_map.find(key);
    if (it == name_map.end()) return std::nullopt;
    return it->second;
}

void release_name_map() {
    std::lock_guard<std::mutex> hold(name_map_lock);
    name_map.clear();
}
