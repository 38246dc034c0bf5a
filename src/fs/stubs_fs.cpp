// Placeholder definitions so that every module links while the namespace is
// being written. Each is replaced by its real implementation.
#include "fs/paths.h"

opt_string join_path(const opt_string&, const opt_string&) { return std::nullopt; }
bool ends_with_nocase(const char*, const char*) { return false; }
bool is_separator(char c) { return c == '/' || c == '\\'; }
std::optional<recording_split> split_recording_path(const std::string&) { return std::nullopt; }
opt_string real_path(const std::string&) { return std::nullopt; }
opt_string recording_display_name(const std::string&) { return std::nullopt; }
int frame_number_from_name(const std::string&) { return 0; }
std::string companion_directory(const std::string& p) { return p; }
bool is_generated_name(const std::string&) { return false; }
opt_string recording_for_render(const std::string&) { return std::nullopt; }
void name_map_add(const std::string&, const std::string&) {}
opt_string name_map_find(const std::string&) { return std::nullopt; }
void release_name_map() {}
