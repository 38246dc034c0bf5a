// The recorder's debug text, gathered from the DEBG blocks of a recording.
#pragma once

#include <optional>
#include <string>

// The concatenated text, or nothing when the recording has no DEBG block or
// its chunk list or index is unavailable. Rebuilt on every call.
std::optional<std::string> krx_read_debug_log(const std::string& recording_path);
