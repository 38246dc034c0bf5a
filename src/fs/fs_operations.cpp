// The guarded operations: each prints its line, then runs its body inside
// the guard, and the table that holds them.
#include "fs/fs_operations.h"

#include <cstdio>

#include "fs/guard.h"

namespace {

unsigned low32(const void* p) { return unsigned(uintptr_t(p)); }
unsigned low32(uint64_t v) { return unsigned(v); }
unsigned low32(off_t v) { return unsigned(uint64_t(v)); }

#define GUARDED(wrapper, path, call) guarded(wrapper, __LINE__, path, [&] { return call; })

int krxfs_wrap_getattr(const char* path, struct stat* st) {
    std::fprintf(stderr, "krxfs_getattr: '%s' 0x%08X\n", path, low32(st));
    return GUARDED("krxfs_wrap_getattr", path, krxfs_getattr(path, st));
}

int krxfs_wrap_readdir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t offset,
                       struct fuse_file_info* fi) {
    std::fprintf(stderr, "krxfs_readdir: '%s' 0x%08X 0x%08X 0x%08X 0x%08X\n", path, low32(buffer),
                 low32(reinterpret_cast<const void*>(filler)), low32(offset), low32(fi));
    return GUARDED("krxfs_wrap_readdir", path, krxfs_readdir(path, buffer, filler, offset, fi));
}

int krxfs_wrap_open(const char* path, struct fuse_file_info* fi) {
    std::fprintf(stderr, "krxfs_open: '%s' 0x%08X\n", path, low32(fi));
    return GUARDED("krxfs_wrap_open", path, krxfs_open(path, fi));
}

int krxfs_wrap_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
    std::fprintf(stderr, "krxfs_read: '%s' 0x%08X 0x%08X 0x%08X 0x%08X\n", path, low32(buffer), low32(uint64_t(size)),
                 low32(offset), low32(fi));
    return GUARDED("krxfs_wrap_read", path, krxfs_read(path, buffer, size, offset, fi));
}

int krxfs_wrap_write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
    std::fprintf(stderr, "krxfs_write: '%s' 0x%08X 0x%08X 0x%08X 0x%08X\n", path, low32(buffer),
                 low32(uint64_t(size)), low32(offset), low32(fi));
    return GUARDED("krxfs_wrap_write", path, krxfs_write(path, buffer, size, offset, fi));
}

int krxfs_wrap_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    std::fprintf(stderr, "krxfs_create: '%s' 0x%08X 0x%08X\n", path, unsigned(mode), low32(fi));
    return GUARDED("krxfs_wrap_create", path, krxfs_create(path, mode, fi));
}

int krxfs_wrap_truncate(const char* path, off_t size) {
    std::fprintf(stderr, "krxfs_truncate: '%s' 0x%08X\n", path, low32(size));
    return GUARDED("krxfs_wrap_truncate", path, krxfs_truncate(path, size));
}

int krxfs_wrap_mkdir(const char* path, mode_t mode) {
    std::fprintf(stderr, "krxfs_mkdir: '%s' 0x%08X\n", path, unsigned(mode));
    return GUARDED("krxfs_wrap_mkdir", path, krxfs_mkdir(path, mode));
}

int krxfs_wrap_rmdir(const char* path) {
    std::fprintf(stderr, "krxfs_rmdir: '%s'\n", path);
    return GUARDED("krxfs_wrap_rmdir", path, krxfs_rmdir(path));
}

int krxfs_wrap_rename(const char* from, const char* to) {
    std::fprintf(stderr, "krxfs_rename: '%s' '%s'\n", from, to);
    return GUARDED("krxfs_wrap_rename", from, krxfs_rename(from, to));
}

int krxfs_wrap_release(const char* path, struct fuse_file_info* fi) {
    std::fprintf(stderr, "krxfs_release: '%s' 0x%08X\n", path, low32(fi));
    return GUARDED("krxfs_wrap_release", path, krxfs_release(path, fi));
}

int krxfs_wrap_flush(const char* path, struct fuse_file_info* fi) {
    std::fprintf(stderr, "krxfs_flush: '%s' 0x%08X\n", path, low32(fi));
    return GUARDED("krxfs_wrap_flush", path, krxfs_flush(path, fi));
}

int krxfs_wrap_fsync(const char* path, int data_only, struct fuse_file_info* fi) {
    std::fprintf(stderr, "krxfs_fsync: '%s' 0x%08X 0x%08X\n", path, unsigned(data_only), low32(fi));
    return GUARDED("krxfs_wrap_fsync", path, krxfs_fsync(path, data_only, fi));
}

int krxfs_wrap_statfs(const char* path, struct statvfs* st) {
    std::fprintf(stderr, "krxfs_statfs: '%s' 0x%08X\n", path, low32(st));
    return GUARDED("krxfs_wrap_statfs", path, krxfs_statfs(path, st));
}

int krxfs_wrap_unlink(const char* path) {
    std::fprintf(stderr, "krxfs_unlink: '%s'\n", path);
    return GUARDED("krxfs_wrap_unlink", path, krxfs_unlink(path));
}

int krxfs_wrap_utimens(const char* path, const struct timespec times[2]) {
    std::fprintf(stderr, "krxfs_utimens: '%s' 0x%08X\n", path, low32(times));
    return GUARDED("krxfs_wrap_utimens", path, krxfs_utimens(path, times));
}

int krxfs_wrap_chmod(const char* path, mode_t mode) {
    std::fprintf(stderr, "krxfs_chmod: '%s' 0x%08X\n", path, unsigned(mode));
    return GUARDED("krxfs_wrap_chmod", path, krxfs_chmod(path, mode));
}

int krxfs_wrap_chown(const char* path, uid_t uid, gid_t gid) {
    std::fprintf(stderr, "krxfs_chown: '%s' 0x%08X 0x%08X\n", path, unsigned(uid), unsigned(gid));
    return GUARDED("krxfs_wrap_chown", path, krxfs_chown(path, uid, gid));
}

int krxfs_wrap_readlink(const char* path, char* buffer, size_t size) {
    std::fprintf(stderr, "krxfs_readlink: '%s' 0x%08X 0x%08X\n", path, low32(buffer), low32(uint64_t(size)));
    return GUARDED("krxfs_wrap_readlink", path, krxfs_readlink(path, buffer, size));
}

int krxfs_wrap_symlink(const char* text, const char* path) {
    std::fprintf(stderr, "krxfs_symlink: '%s' '%s'\n", text, path);
    return GUARDED("krxfs_wrap_symlink", path, krxfs_symlink(text, path));
}

int krxfs_wrap_link(const char* from, const char* to) {
    std::fprintf(stderr, "krxfs_link: '%s' '%s'\n", from, to);
    return GUARDED("krxfs_wrap_link", to, krxfs_link(from, to));
}

struct fuse_operations make_operations() {
    struct fuse_operations ops {};
    ops.getattr = krxfs_wrap_getattr;
    ops.readlink = krxfs_wrap_readlink;
    ops.symlink = krxfs_wrap_symlink;
    ops.link = krxfs_wrap_link;
    ops.mkdir = krxfs_wrap_mkdir;
    ops.unlink = krxfs_wrap_unlink;
    ops.rmdir = krxfs_wrap_rmdir;
    ops.rename = krxfs_wrap_rename;
    ops.chmod = krxfs_wrap_chmod;
    ops.chown = krxfs_wrap_chown;
    ops.truncate = krxfs_wrap_truncate;
    ops.open = krxfs_wrap_open;
    ops.read = krxfs_wrap_read;
    ops.write = krxfs_wrap_write;
    ops.statfs = krxfs_wrap_statfs;
    ops.release = krxfs_wrap_release;
    ops.fsync = krxfs_wrap_fsync;
    ops.flush = krxfs_wrap_flush;
    ops.readdir = krxfs_wrap_readdir;
    ops.create = krxfs_wrap_create;
    ops.utimens = krxfs_wrap_utimens;
    ops.flag_utime_omit_ok = 1;  // touch -a / -m pass UTIME_OMIT through
    return ops;
}

}  // namespace

struct fuse_operations krxfs_operations = make_operations();
