// Attributes of frame files, one record per recording: every frame file of
// a recording has the record of the first frame file asked for, so a
// listing of thousands of frames reads the frame headers once. A record is
// kept only while the recording's index file is the one it was made from;
// the index file is looked at again at most once a second per recording.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

// Identity of the index file a record was made from (all zero: none).
struct index_identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    bool operator==(const index_identity& o) const;
};
index_identity current_index_identity(const std::string& recording_path);

std::optional<struct stat> stat_cache_find(const std::string& recording_path);
void stat_cache_add(const std::string& recording_path, const struct stat& record);
void release_stat_cache();
