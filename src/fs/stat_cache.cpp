/*
 * Holds no state itself: each call asks open_recording for the handle and reads or sets the record
 * there.
 */
#include "fs/stat_cache.h"

#include "container/recording.h"

std::optional<struct stat> stat_cache_find(const std::string& recording_path) {
    return open_recording(recording_path)->frame_attributes();
}

void stat_cache_add(const std::string& recording_path, const struct stat& record) {
    open_recording(recording_path)->keep_frame_attributes(record);
}
