// Display names of recordings: the file name cut at its first dot, or a
// date-based name read from the recording's first frame.
#include "fs/display_name.h"

#include <cstdint>
#include <cstdio>

#include "container/frame_headers.h"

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
            // The year field counts from 1900 and the month from 0, so 124 and 0 print as 2024-01.
            std::snprintf(date, sizeof date, "_1_%d-%02d-%02d_%04d_C%04d", headers.rtci.year + 1900,
                          headers.rtci.month + 1, headers.rtci.day, counter, 0);
            // The date suffix can push a long stem past the limit, hence the fitting here.
            return fit_name(cut + date, NAME_ROOM);
        }
    }
    // Also reached with scheme 1 when the first frame's headers cannot be read.
    return cut;
}

std::string fit_name(const std::string& name, size_t room) {
    constexpr size_t MARK = 9;  // "~" and eight digits
    // With room for no more than the mark itself, the name is cut plainly, without a hash and
    // possibly inside a character.
    if (name.size() <= room || room <= MARK) return name.size() <= room ? name : name.substr(0, room);
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    // With a room of 255, at most 246 bytes of the name stay and the mark takes the other 9.
    size_t cut = room - MARK;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) cut--;  // not inside a character
    char mark[16];
    std::snprintf(mark, sizeof mark, "~%08x", unsigned(hash));
    return name.substr(0, cut) + mark;
}
