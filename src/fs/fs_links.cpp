// Symbolic and hard links among the real entries. A link is made with its
// text as written; getattr shows it as a link and the kernel follows it by
// reading its text here, which is given only where following it stays in
// the mount: a relative text that never climbs above the mount's root.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/companion_making.h"
#include "fs/fs_operations.h"
#include "fs/operation_result.h"
#include "vpath/beneath.h"
#include "vpath/paths.h"

namespace {

bool is_real_entry(const resolved_path& where) {
    return where.kind == path_kind::plain || where.kind == path_kind::companion;
}

// True when `text`, followed from the directory of the link at
// `virtual_path`, stays below the mount's root.
bool followed_stays_inside(const std::string& virtual_path, const std::string& text) {
    if (text.empty() || text[0] == '/') return false;
    long depth = -1;  // of the link's directory: the components before the link's own name
    for (size_t pos = 0; pos < virtual_path.size();) {
        while (pos < virtual_path.size() && virtual_path[pos] == '/') pos++;
        if (pos >= virtual_path.size()) break;
        depth++;
        pos = virtual_path.find('/', pos);
    }
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = text.find('/', pos);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(pos, end - pos);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            depth++;
        }
        pos = end + 1;
    }
    return true;
}

// What a new name `where` answers before it is made; 0 lets it be made.
int new_name_refused(const resolved_path& where) {
    if (where.kind == path_kind::generated) return -EACCES;
    if (int refused = resolve_failure(where)) return refused;
    return where.kind == path_kind::recording_directory ? -EEXIST : 0;
}

}  // namespace

int krxfs_readlink(const char* path, char* buffer, size_t size) {
    const resolved_path where = resolve_entry(path);
    if (int refused = resolve_failure(where)) return refused;
    if (!is_real_entry(where)) return -EINVAL;  // generated files and recordings are no links
    std::string text;
    if (int error = beneath_readlink(where.real, &text)) return error;
    if (!followed_stays_inside(path, text)) return -EACCES;  // it would lead out of the mount
    if (size == 0) return -EINVAL;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 0;
}

int krxfs_symlink(const char* text, const char* path) {
    const resolved_path where = resolve_entry(path);
    if (int refused = new_name_refused(where)) return refused;
    std::string made;
    if (int error = make_companion_for(where, &made)) return error;
    const int error = beneath_symlink(text, where.real);
    return error == 0 ? 0 : undo_companion(made, error);
}

int krxfs_link(const char* from, const char* to) {
    const resolved_path old_where = resolve_entry(from);
    const resolved_path new_where = resolve_entry(to);
    if (old_where.kind == path_kind::generated) return -EACCES;
    if (int refused = resolve_failure(old_where)) return refused;
    if (old_where.kind == path_kind::recording_directory) return -EPERM;  // as for any directory
    if (int refused = new_name_refused(new_where)) return refused;
    std::string made;
    if (int error = make_companion_for(new_where, &made)) return error;
    const int error = beneath_link(old_where.real, new_where.real);
    return error == 0 ? 0 : undo_companion(made, error);
}
