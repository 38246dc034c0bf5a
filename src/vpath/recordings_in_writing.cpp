// Recording files that clients are writing through the mount. Until the
// last writer closes one it is an ordinary file: a copy in progress must not
// turn into a recording directory under the writer's feet.
#include <mutex>
#include <unordered_map>

#include "vpath/paths.h"

namespace {

std::mutex writing_lock;
std::unordered_map<std::string, int> writers;  // real path -> open writers

}  // namespace

void begin_writing_recording(const std::string& real) {
    std::lock_guard<std::mutex> hold(writing_lock);
    writers[real]++;
}

void end_writing_recording(const std::string& real) {
    std::lock_guard<std::mutex> hold(writing_lock);
    auto it = writers.find(real);
    if (it != writers.end() && --it->second <= 0) writers.erase(it);
}

bool is_recording_in_writing(const std::string& real) {
    std::lock_guard<std::mutex> hold(writing_lock);
    return writers.count(real) != 0;
}
