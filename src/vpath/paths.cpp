// What a virtual path stands for: a real entry below the source directory,
// a recording directory, a generated file or a companion-directory entry.
#include "vpath/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "settings/krxfs_config.h"
#include "vpath/containment.h"
#include "vpath/strings.h"

namespace {

opt_string source_directory() { return copy_string(krxfs_config.krx_path); }

// Recordings seen to exist, with the time they were seen. Every operation
// resolves its path, so a listing of thousands of frames would otherwise
// query the same recording file thousands of times; like the kernel's own
// attribute cache, a sighting is trusted for one second.
constexpr std::chrono::milliseconds RECORDING_SIGHTING_LIFETIME{1000};
std::mutex sightings_lock;
std::unordered_map<std::string, std::chrono::steady_clock::time_point> recording_sightings;

}  // namespace

bool is_recording_file(const std::string& path) {
    if (!ends_with_nocase(path, ".krx") || is_recording_in_writing(path)) return false;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> hold(sightings_lock);
        auto it = recording_sightings.find(path);
        if (it != recording_sightings.end() && now - it->second < RECORDING_SIGHTING_LIFETIME) return true;
    }
    struct stat st;
    // A FIFO, device or socket named *.KRX shows as what it is, never as a
    // recording to be opened.
    const bool exists = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::lock_guard<std::mutex> hold(sightings_lock);
    if (exists)
        recording_sightings[path] = now;
    else
        recording_sightings.erase(path);
    return exists;
}

namespace {

// The name-map key of a prefix of path components.
std::string prefix_key(const std::string& prefix) { return "/" + prefix; }

opt_string recording_for_render_unchecked(const std::string& virtual_path) {
    if (virtual_path.find("/._") != std::string::npos) return std::nullopt;
    opt_string root = source_directory();
    if (ends_with_nocase(virtual_path, ".krx")) return join_path(root, virtual_path);
    if (opt_string mapped = name_map_find(virtual_path)) return mapped;
    size_t last = virtual_path.size() > 1 ? virtual_path.rfind('/') : std::string::npos;
    if (last == std::string::npos || last == 0) return std::nullopt;
    std::string parent = virtual_path.substr(0, last);
    if (opt_string mapped = name_map_find(parent)) return mapped;
    if (ends_with_nocase(parent, ".krx")) return join_path(root, parent);
    return std::nullopt;
}

}  // namespace

generated_kind generated_kind_of(const std::string& name) {
    if (ends_with_nocase(name, ".dng")) return generated_kind::frame;
    if (ends_with_nocase(name, ".wav")) return generated_kind::audio;
    if (ends_with_nocase(name, ".gif")) return generated_kind::preview;
    if (ends_with_nocase(name, ".log")) return generated_kind::log;
    return generated_kind::none;
}

bool is_generated_name(const std::string& rest) {
    for (char c : rest)
        if (is_separator(c)) return false;
    return generated_kind_of(rest) != generated_kind::none;
}

std::optional<recording_split> split_recording_path(const std::string& virtual_path) {
    opt_string root = source_directory();
    if (!root) return std::nullopt;
    std::string prefix;
    size_t pos = 0;
    const size_t n = virtual_path.size();
    for (;;) {
        while (pos < n && is_separator(virtual_path[pos])) pos++;
        if (!prefix.empty()) {
            if (opt_string mapped = name_map_find(prefix_key(prefix)))
                return recording_split{*mapped, virtual_path.substr(pos)};
            opt_string joined = join_path(root, prefix);
            if (joined && is_recording_file(*joined)) return recording_split{*joined, virtual_path.substr(pos)};
        }
        if (pos >= n) return std::nullopt;
        size_t end = pos;
        while (end < n && !is_separator(virtual_path[end])) end++;
        // Never look at anything above the source directory.
        if (end - pos == 2 && virtual_path.compare(pos, 2, "..") == 0) return std::nullopt;
        if (!prefix.empty()) prefix += '/';
        prefix.append(virtual_path, pos, end - pos);
        pos = end < n ? end + 1 : end;
    }
}

bool stays_inside(const std::string& root, const std::string& path) {
    std::string base(root);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (path.compare(0, base.size(), base) != 0) return false;
    size_t pos = base.size();
    if (pos < path.size() && path[pos] != '/' && base != "/") return false;
    while (pos < path.size()) {
        while (pos < path.size() && path[pos] == '/') pos++;
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        if (end - pos == 2 && path.compare(pos, 2, "..") == 0) return false;
        pos = end;
    }
    return true;
}

// A path that does not exist yet lands where its longest existing prefix
// leads; a link that leads nowhere is not followed (creating through it
// would make its target, wherever that is).
int where_it_lands(const std::string& root, const std::string& path) {
    opt_string base = canonical_root(root);
    if (!base) return 0;  // a source directory that is gone holds no links
    std::string probe = path;
    for (;;) {
        if (opt_string resolved = canonical_path(probe)) return canonical_below(*base, *resolved) ? 0 : -EXDEV;
        if (errno != ENOENT && errno != ENOTDIR) return -errno;
        struct stat st;
        if (lstat(probe.c_str(), &st) == 0) return -EXDEV;  // a link to nothing
        const size_t slash = probe.rfind('/');
        if (slash == std::string::npos || slash == 0) return -EXDEV;
        probe.resize(slash);
    }
}

bool lands_inside(const std::string& root, const std::string& path) { return where_it_lands(root, path) == 0; }

namespace {

resolved_path resolve_unchecked(const std::string& virtual_path) {
    resolved_path out;
    std::optional<recording_split> split = split_recording_path(virtual_path);
    if (!split) {
        opt_string joined = join_path(source_directory(), virtual_path);
        if (!joined) return out;  // no source directory: nothing resolves
        out.kind = path_kind::plain;
        out.real = *joined;
        return out;
    }
    out.recording = split->recording;
    out.rest = split->rest;
    if (is_generated_name(out.rest)) {
        out.kind = path_kind::generated;
        out.generated = generated_kind_of(out.rest);
    } else if (out.rest.empty()) {
        out.kind = path_kind::recording_directory;
        out.real = out.recording;
    } else {
        out.kind = path_kind::companion;
        out.real = *join_path(companion_directory(out.recording), out.rest);
    }
    return out;
}

}  // namespace

namespace {

// Where the real path of `out` leads: the entry itself when `follow_last`
// is false, for a real entry (a link is then not followed).
int landing_of(const std::string& root, const resolved_path& out, bool follow_last) {
    if (out.real.empty()) return 0;
    const bool entry = !follow_last && (out.kind == path_kind::plain || out.kind == path_kind::companion);
    const size_t slash = out.real.rfind('/');
    if (!entry || slash == std::string::npos) return where_it_lands(root, out.real);
    return where_it_lands(root, slash == 0 ? "/" : out.real.substr(0, slash));
}

// Every operation resolves its path here, so this one check keeps every
// real path, and every recording that is read, inside the source directory,
// by its name and by where its links lead. (The recordings' own files are
// checked again where they are opened.)
resolved_path resolve_checked(const std::string& virtual_path, bool follow_last) {
    resolved_path out = resolve_unchecked(virtual_path);
    if (out.kind == path_kind::unresolved) return out;
    const std::string root = *source_directory();  // resolved, so there is one
    int lands = 0;
    if ((!out.real.empty() && !stays_inside(root, out.real)) ||
        (!out.recording.empty() && !stays_inside(root, out.recording)) ||
        (lands = landing_of(root, out, follow_last)) == -EXDEV) {
        std::fprintf(stderr, "resolve_path: '%s' leaves the source directory\n", virtual_path.c_str());
        resolved_path refused;
        refused.kind = path_kind::outside;
        return refused;
    }
    if (lands != 0) {  // where it leads is not known: nothing is touched
        resolved_path failed;
        failed.error = -lands;
        return failed;
    }
    return out;
}

}  // namespace

resolved_path resolve_path(const std::string& virtual_path) { return resolve_checked(virtual_path, true); }

resolved_path resolve_entry(const std::string& virtual_path) { return resolve_checked(virtual_path, false); }

int resolve_failure(const resolved_path& where) {
    switch (where.kind) {
    case path_kind::unresolved: return -where.error;
    case path_kind::outside: return -EACCES;
    default: return 0;
    }
}

opt_string real_path(const std::string& virtual_path) {
    resolved_path r = resolve_path(virtual_path);
    if (r.kind == path_kind::generated || r.kind == path_kind::unresolved || r.kind == path_kind::outside)
        return std::nullopt;
    return r.real;
}

std::string companion_directory(const std::string& recording_path) {
    size_t dot = recording_path.rfind('.');
    if (dot == std::string::npos) return recording_path + ".KRD";
    return recording_path.substr(0, dot) + ".KRD";
}

int64_t frame_number_from_name(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < 7) return 0;
    // From frame 1,000,000 on the listing writes more than six digits: the
    // whole run of digits before the dot is the number open found.
    size_t start = dot;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') start--;
    if (dot - start > 6 && dot - start <= 10) return std::strtoll(name.c_str() + start, nullptr, 10);
    // The last six characters before the dot, read the way atoi reads them.
    std::string digits = name.substr(dot - 6, 6);
    return std::atoi(digits.c_str());
}

opt_string recording_for_render(const std::string& virtual_path) {
    opt_string root = source_directory();
    opt_string found = recording_for_render_unchecked(virtual_path);
    if (!root || !found || !stays_inside(*root, *found)) return std::nullopt;
    return found;
}
