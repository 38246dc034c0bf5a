/*
 * Makes a companion directory ahead of the entry meant for it and removes it if creating that
 * entry fails; `made` tells the second step whether there is anything to remove.
 */
#include "fs/companion_making.h"

#include <sys/stat.h>

#include <cerrno>

#include "vpath/beneath.h"

int make_companion_for(const resolved_path& where, std::string* made) {
    if (where.kind != path_kind::companion || where.rest.find('/') != std::string::npos) return 0;
    const std::string dir = companion_directory(where.recording);
    const size_t slash = dir.rfind('/');
    const std::string holder = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
    struct stat st;
    if (int error = beneath_stat(holder, &st)) return error;
    const int error = beneath_mkdir(dir, st.st_mode & 07777);
    if (error == 0) {
        *made = dir;
        return 0;
    }
    return error == -EEXIST ? 0 : error;  // a file of that name: the operation reports it
}

int undo_companion(const std::string& made, int error) {
    // Empty when the directory already existed, which then stays; a failing rmdir does not replace
    // `error`.
    if (!made.empty()) beneath_rmdir(made);
    return error;
}
