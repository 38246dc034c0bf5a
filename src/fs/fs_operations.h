// The file-system operations and the table handed to the FUSE library.
// Every body returns 0 or a byte count on success and a negative error
// number on failure, OPERATION_FAILED (-ENOENT) being the generic failure.
#pragma once

#include <fuse.h>

// Filled once, before the mount. Its init entry is left empty for the
// program's entry to fill in: that is where the daemonized process starts
// its own threads.
extern struct fuse_operations krxfs_operations;

// Read side
int krxfs_getattr(const char* path, struct stat* st);
int krxfs_readdir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t offset, struct fuse_file_info* fi);
int krxfs_open(const char* path, struct fuse_file_info* fi);
int krxfs_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi);
int krxfs_statfs(const char* path, struct statvfs* st);
int krxfs_release(const char* path, struct fuse_file_info* fi);
int krxfs_flush(const char* path, struct fuse_file_info* fi);

// Write-through to the real tree and the companion directories
int krxfs_create(const char* path, mode_t mode, struct fuse_file_info* fi);
int krxfs_write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi);
int krxfs_truncate(const char* path, off_t size);
int krxfs_mkdir(const char* path, mode_t mode);
int krxfs_rmdir(const char* path);
int krxfs_rename(const char* from, const char* to);
int krxfs_fsync(const char* path, int data_only, struct fuse_file_info* fi);
int krxfs_unlink(const char* path);
int krxfs_utimens(const char* path, const struct timespec times[2]);
int krxfs_chmod(const char* path, mode_t mode);
int krxfs_chown(const char* path, uid_t uid, gid_t gid);

// Links among the real entries
int krxfs_readlink(const char* path, char* buffer, size_t size);
int krxfs_symlink(const char* text, const char* path);
int krxfs_link(const char* from, const char* to);
