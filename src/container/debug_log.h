// The recorder's debug text, gathered from the DEBG blocks of a recording.
#pragma once

#include <optional>
#include <string>

struct recording;

// The concatenated text, or nothing when the recording has no DEBG block or
// its chunk list or index is unavailable. Made once per version of the
// recording (the handle keeps it).
std::optional<std::string> krx_read_debug_log(const std::string& recording_path);
// The same text made from an open recording.
std::optional<std::string> read_debug_log(const recording& r);
