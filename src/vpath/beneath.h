// System calls on real entries, made relative to one descriptor of the
// source directory and resolved by the kernel beneath it. resolve_path
// checks names and links first; these calls keep an entry that is swapped
// for a link after that check from leading anywhere else. `real` is the
// checked real path; every call answers 0 (or a descriptor) or -errno, and
// -EACCES where the path would leave the source directory.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

// Closes a descriptor when it goes out of scope.
struct fd_guard {
    int fd;
    ~fd_guard() {
        if (fd >= 0) close(fd);
    }
};

// open(2); links that stay beneath are followed.
int beneath_open(const std::string& real, int flags, mode_t mode = 0);
// opendir(3); nullptr with errno set.
DIR* beneath_opendir(const std::string& real);
int beneath_stat(const std::string& real, struct stat* st);   // follows a last link
int beneath_lstat(const std::string& real, struct stat* st);  // the entry itself
int beneath_mkdir(const std::string& real, mode_t mode);
int beneath_rmdir(const std::string& real);
int beneath_unlink(const std::string& real);
int beneath_rename(const std::string& from, const std::string& to, unsigned int flags = 0);
int beneath_truncate(const std::string& real, off_t size);
int beneath_chmod(const std::string& real, mode_t mode);  // follows a last link
int beneath_lchown(const std::string& real, uid_t uid, gid_t gid);
int beneath_utimens(const std::string& real, const struct timespec times[2]);  // follows a last link
int beneath_lutimens(const std::string& real, const struct timespec times[2]);  // the entry itself
// A link at `real` holding `text` as it stands.
int beneath_symlink(const std::string& text, const std::string& real);
// The text of the link at `real`.
int beneath_readlink(const std::string& real, std::string* text);
// A second name `to` for the entry `from` (a link itself, not where it leads).
int beneath_link(const std::string& from, const std::string& to);
// The directory that holds `real`, opened beneath the source directory (an
// O_PATH descriptor to close), and the entry's name in it: calls relative
// to it (openat, renameat, unlinkat) all act in that one directory,
// whatever is swapped on the way to it afterwards.
int beneath_open_parent(const std::string& real, std::string* name);
