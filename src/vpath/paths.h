// The virtual namespace over the source directory: string and path routines
// that decide what a virtual path stands for. Paths are split on "/" only:
// a "\\" is part of a name, as it is for every other Linux program.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vpath/strings.h"

struct recording_split {
    std::string recording;  // real path of the recording file
    std::string rest;       // virtual path below the recording directory
};

std::optional<recording_split> split_recording_path(const std::string& virtual_path);
// Real path behind a virtual path; nothing for a generated file.
opt_string real_path(const std::string& virtual_path);
int64_t frame_number_from_name(const std::string& name);
// True for a regular file named *.krx (any case) that no client is writing.
bool is_recording_file(const std::string& real);
// Companion directory: the recording path from its last "." on replaced by ".KRD".
std::string companion_directory(const std::string& recording_path);
// True for a name without separator ending in .dng/.wav/.gif/.log.
bool is_generated_name(const std::string& rest);
// Recording file of a generated file, for the renderers.
opt_string recording_for_render(const std::string& virtual_path);

// A ".krx" file created through the mount stays a plain file until its
// last writer is done with it.
void begin_writing_recording(const std::string& real);
void end_writing_recording(const std::string& real);
bool is_recording_in_writing(const std::string& real);

// The kind of a generated file, by extension alone.
enum class generated_kind { none, frame, audio, preview, log };
generated_kind generated_kind_of(const std::string& name);

enum class path_kind {
    unresolved,           // no source directory
    plain,                // real entry below the source directory
    recording_directory,  // real = the recording file
    generated,            // no real counterpart
    companion,            // real = entry of the companion directory
    outside,              // would leave the source directory: refused
};

// One resolution of a virtual path, so an operation splits it only once.
struct resolved_path {
    path_kind kind = path_kind::unresolved;
    generated_kind generated = generated_kind::none;
    std::string real;       // plain, recording_directory, companion
    std::string recording;  // recording file, inside a recording
    std::string rest;       // part below the recording directory
    int error = ENOENT;     // unresolved: why, as the system said it
};
resolved_path resolve_path(const std::string& virtual_path);
// The same for the entry itself: a real entry that is a link is not
// followed, only the directories above it have to lie inside.
resolved_path resolve_entry(const std::string& virtual_path);
// What an operation answers for a path it may not touch (-errno), 0 for
// one it may.
int resolve_failure(const resolved_path& where);
// True when `path` is `root` or lies below it without climbing out of it
// through a ".." component.
bool stays_inside(const std::string& root, const std::string& path);
// True when what `path` names, with every link on the way followed, lies in
// `root` (wherever that leads).
bool lands_inside(const std::string& root, const std::string& path);
// The same as 0, -EXDEV when it leads elsewhere, or the error that kept
// the system from following it (a name too long, a loop of links, no
// permission to search a directory).
int where_it_lands(const std::string& root, const std::string& path);

// name_map: display-name virtual paths of listed recordings -> recording file.
// Entries are those of the naming scheme in force: a scheme change empties
// the map.
void name_map_add(const std::string& recording_path, const std::string& virtual_path);
// What a listing of `virtual_dir` showed: (recording file, virtual path)
// pairs in place of those its last listing showed.
void name_map_replace_directory(const std::string& virtual_dir,
                                const std::vector<std::pair<std::string, std::string>>& shown);
opt_string name_map_find(const std::string& virtual_path);
// The virtual path a listing last showed the recording under, with this
// scheme, and its last component.
opt_string name_map_shown_path(const std::string& recording_path);
opt_string name_map_shown_name(const std::string& recording_path);
void release_name_map();
