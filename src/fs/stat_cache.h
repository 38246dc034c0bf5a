// Attributes of frame files, one record per recording: every frame file of
// a recording has the record of the first frame file asked for, so a
// listing of thousands of frames reads the frame headers once. A record is
// kept only while the recording's index file is the one it was made from;
// the index file is looked at again at most once a second per recording.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

std::optional<struct stat> stat_cache_find(const std::string& recording_path);
void stat_cache_add(const std::string& recording_path, const struct stat& record);
void release_stat_cache();
