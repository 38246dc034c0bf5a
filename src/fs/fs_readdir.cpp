// Listings: real directories with recordings shown as directories and
// companion directories hidden; a recording directory lists its generated
// files, then the entries of its companion directory.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "container/frame_index.h"
#include "container/display_name.h"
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

// Under a naming scheme, the name each entry is listed under (parallel to
// `entries`): recordings by their display names, each one unlike every
// other name of the listing (letter case aside, as the name map compares):
// a name already taken gets the next counter of the date-based scheme, or
// "-2", "-3", ... Recordings take names in the order of their file names,
// so a listing gives each the name it gave before.
std::vector<std::string> listed_names(const std::vector<real_entry>& entries, const std::string& directory,
                                      int name_scheme) {
    std::vector<std::string> names(entries.size());
    std::vector<opt_string> display(entries.size());
    std::unordered_set<std::string> taken;
    std::vector<size_t> recordings;
    for (size_t i = 0; i < entries.size(); i++) {
        names[i] = entries[i].name;
        if (entries[i].recording)
            display[i] = recording_display_name(*join_path(directory, entries[i].name), name_scheme);
        if (display[i])
            recordings.push_back(i);
        else
            taken.insert(fold_case(names[i]));
    }
    std::sort(recordings.begin(), recordings.end(),
              [&](size_t a, size_t b) { return entries[a].name < entries[b].name; });
    for (size_t i : recordings) {
        const std::string real = *join_path(directory, entries[i].name);
        std::string name = *display[i];
        // A date-based name counts on; one without a date (its frame could
        // not be read) gets the suffix.
        const bool counted = name_scheme == 1 && recording_display_name(real, 1, 2) != display[i];
        for (unsigned n = 2; taken.count(fold_case(name)); n++)
            name = counted ? *recording_display_name(real, 1, n)
                           : fit_name(*display[i] + "-" + std::to_string(n), NAME_ROOM);
        taken.insert(fold_case(name));
        names[i] = name;
    }
    return names;
}

// Lists the real entries of `directory`. `virtual_dir` is the listed
// virtual directory, for the name map of recordings shown by display
// name. Recordings are recordings only outside recording directories, and
// only there do their companion directories stay hidden.
void list_real_entries(DIR* dir, const std::string& directory, const std::string& virtual_dir, bool plain_tree,
                       void* buffer, fuse_fill_dir_t filler) {
    const int name_scheme = take_settings_snapshot().values.name_scheme;
    std::vector<real_entry> entries;
    {
        std::vector<real_entry> all = read_entries(dir, directory);
        const std::unordered_set<std::string> hidden =
            plain_tree ? companion_names(all) : std::unordered_set<std::string>{};
        for (real_entry& e : all)
            if (!hidden.count(e.name)) entries.push_back(std::move(e));
    }
    if (!plain_tree || name_scheme == 0) {
        for (const real_entry& e : entries) filler(buffer, e.name.c_str(), nullptr, 0);
        return;
    }
    const std::vector<std::string> names = listed_names(entries, directory, name_scheme);
    std::vector<std::pair<std::string, std::string>> shown;
    for (size_t i = 0; i < entries.size(); i++) {
        filler(buffer, names[i].c_str(), nullptr, 0);
        if (names[i] != entries[i].name)
            shown.emplace_back(*join_path(directory, entries[i].name), *join_path(virtual_dir, names[i]));
    }
    name_map_replace_directory(virtual_dir, shown);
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
