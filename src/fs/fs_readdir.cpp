// Listings: real directories with recordings shown as directories and
// companion directories hidden; a recording directory lists its generated
// files, then the entries of its companion directory.
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "container/frame_index.h"
#include "fs/display_name.h"
#include "fs/fs_operations.h"
#include "fs/generated_names.h"
#include "fs/operation_result.h"
#include "products/audio_wav.h"
#include "settings/krxfs_config.h"
#include "vpath/beneath.h"
#include "vpath/paths.h"
#include "vpath/strings.h"

namespace {

struct real_entry {
    std::string name;
    bool recording = false;  // a recording file, shown as a recording directory
};

// The entries of the real directory `dir` (opened from `directory`) but
// "." and "..", in enumeration order; closes it.
std::vector<real_entry> read_entries(DIR* dir, const std::string& directory) {
    std::vector<real_entry> entries;
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        real_entry e;
        e.name = name;
        e.recording = ends_with_nocase(e.name, ".krx") && is_recording_file(*join_path(directory, e.name));
        entries.push_back(std::move(e));
    }
    closedir(dir);
    return entries;
}

// The names of the companion directories the recordings among `entries` have.
std::unordered_set<std::string> companion_names(const std::vector<real_entry>& entries) {
    std::unordered_set<std::string> names;
    for (const real_entry& e : entries)
        if (e.recording) names.insert(companion_directory(e.name));
    return names;
}

// Lists the real entries of `directory`. `virtual_dir` is the listed
// virtual directory, for the name map of recordings shown by display
// name. Recordings are recordings only outside recording directories, and
// only there do their companion directories stay hidden.
void list_real_entries(DIR* dir, const std::string& directory, const std::string& virtual_dir, bool plain_tree,
                       void* buffer, fuse_fill_dir_t filler) {
    const int name_scheme = take_settings_snapshot().values.name_scheme;
    const std::vector<real_entry> entries = read_entries(dir, directory);
    const std::unordered_set<std::string> hidden =
        plain_tree ? companion_names(entries) : std::unordered_set<std::string>{};
    for (const real_entry& e : entries) {
        if (hidden.count(e.name)) continue;
        if (plain_tree && name_scheme != 0) {
            std::string entry_real = *join_path(directory, e.name);
            if (opt_string display = recording_display_name(entry_real, name_scheme)) {
                filler(buffer, display->c_str(), nullptr, 0);
                name_map_add(entry_real, *join_path(virtual_dir, *display));
                continue;
            }
        }
        filler(buffer, e.name.c_str(), nullptr, 0);
    }
}

// True for the companion directory of a recording that is there: it is
// reached through the recording directory only.
bool is_hidden_companion(const std::string& real) {
    if (real.size() < 5 || real.compare(real.size() - 4, 4, ".KRD") != 0) return false;
    const size_t slash = real.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string parent = slash == 0 ? "/" : real.substr(0, slash);
    DIR* dir = beneath_opendir(parent);
    if (!dir) return false;
    return companion_names(read_entries(dir, parent)).count(real.substr(slash + 1)) != 0;
}

int list_recording(const resolved_path& where, const std::string& virtual_dir, void* buffer,
                   fuse_fill_dir_t filler) {
    filler(buffer, ".", nullptr, 0);
    filler(buffer, "..", nullptr, 0);
    // A file that is no readable recording shows no generated files (its
    // handle said once why); what others stored beside it still shows.
    recording_ptr r = open_recording(where.recording);
    if (r->readable()) {
        const std::string stem = listing_stem(where.recording);
        if (has_audio(where.recording)) filler(buffer, (stem + ".wav").c_str(), nullptr, 0);
        filler(buffer, (stem + ".log").c_str(), nullptr, 0);
        for (uint32_t i = 0; i < r->frame_count(); i++) filler(buffer, frame_file_name(stem, i).c_str(), nullptr, 0);
        filler(buffer, "_PREVIEW.gif", nullptr, 0);
    }
    // The generated entries are listed already: a missing companion
    // directory is no failure.
    const std::string companion = companion_directory(where.recording);
    if (DIR* dir = beneath_opendir(companion))
        list_real_entries(dir, companion, virtual_dir, false, buffer, filler);
    return 0;
}

}  // namespace

int krxfs_readdir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t, struct fuse_file_info*) {
    resolved_path where = resolve_path(path);
    if (int refused = resolve_failure(where)) return refused;
    if (where.kind == path_kind::plain && is_hidden_companion(where.real)) return OPERATION_FAILED;
    switch (where.kind) {
    case path_kind::recording_directory: return list_recording(where, path, buffer, filler);
    case path_kind::plain:
    case path_kind::companion: {
        DIR* dir = beneath_opendir(where.real);
        if (!dir) return -errno;  // ENOTDIR for a file, and so on
        filler(buffer, ".", nullptr, 0);
        filler(buffer, "..", nullptr, 0);
        list_real_entries(dir, where.real, path, where.kind == path_kind::plain, buffer, filler);
        return 0;
    }
    case path_kind::generated:
        return generated_file_exists(where, *open_recording(where.recording)) ? -ENOTDIR : -ENOENT;
    default: return OPERATION_FAILED;
    }
}
