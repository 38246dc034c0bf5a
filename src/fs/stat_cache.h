// Attributes of frame files, one record per recording: every frame file of
// a recording has the record of the first frame file asked for, so a
// listing of thousands of frames reads the frame headers once. The record
// is kept by the recording's handle, so it lives exactly as long as the
// version of the recording it was made from.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

std::optional<struct stat> stat_cache_find(const std::string& recording_path);
void stat_cache_add(const std::string& recording_path, const struct stat& record);
