// Display names of recordings: the file name cut at its first dot, or a
// date-based name read from the recording's first frame.
#include "container/display_name.h"

#include <cstdint>
#include <cstdio>

#include "container/frame_headers.h"
#include "settings/krxfs_config.h"
#include "vpath/paths.h"

opt_string recording_display_name(const std::string& recording_path, int name_scheme, unsigned counter) {
    if (!ends_with_nocase(recording_path, ".krx")) return std::nullopt;
    size_t start = recording_path.rfind('/');
    std::string name = start == std::string::npos ? recording_path : recording_path.substr(start + 1);
    size_t dot = name.find('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string cut = name.substr(0, dot);
    if (name_scheme == 1) {
        frame_headers headers{};
        if (krx_get_frame_headers(recording_path, 0, &headers)) {
            char date[96];
            std::snprintf(date, sizeof date, "_1_%d-%02d-%02d_%04d_C%04d", headers.rtci.year + 1900,
                          headers.rtci.month + 1, headers.rtci.day, counter, 0);
            return fit_name(cut + date, NAME_ROOM);
        }
    }
    return cut;
}

std::string fit_name(const std::string& name, size_t room) {
    constexpr size_t MARK = 9;  // "~" and eight digits
    if (name.size() <= room || room <= MARK) return name.size() <= room ? name : name.substr(0, room);
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    size_t cut = room - MARK;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) cut--;  // not inside a character
    char mark[16];
    std::snprintf(mark, sizeof mark, "~%08x", unsigned(hash));
    return name.substr(0, cut) + mark;
}

std::string frame_file_name(const std::string& stem, uint32_t number) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%06u.dng", number);
    return stem + suffix;
}

// The longest name made from the stem: "_" and ten digits of a frame
// number, ".dng".
constexpr size_t LONGEST_SUFFIX = 15;

std::string listing_stem(const std::string& recording_path) {
    const int name_scheme = take_settings_snapshot().values.name_scheme;
    // The name the recording directory was listed under, which may carry a
    // counter that tells it from another recording.
    opt_string stem = name_scheme != 0 ? name_map_shown_name(recording_path) : std::nullopt;
    if (!stem) stem = recording_display_name(recording_path, name_scheme);
    return fit_name(stem.value_or(std::string()), NAME_ROOM - LONGEST_SUFFIX);
}

std::string listed_frame_path(const std::string& recording_path, const std::string& recording_dir, uint32_t number) {
    const opt_string shown = name_map_shown_path(recording_path);
    return (shown ? *shown : recording_dir) + "/" + frame_file_name(listing_stem(recording_path), number);
}
