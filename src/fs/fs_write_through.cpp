// Writes pass through to the real counterpart of a path: the source tree
// outside recordings, the companion directory inside a recording
// directory. Generated files cannot be written, created, moved or removed:
// they answer EACCES, as a read-only file would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "container/recording.h"
#include "fs/companion_making.h"
#include "fs/fs_operations.h"
#include "fs/kernel_entries.h"
#include "fs/open_file.h"
#include "fs/operation_result.h"
#include "fs/recording_rename.h"
#include "vpath/beneath.h"

namespace {

// What a change of `where` answers before any system call is made; 0 lets
// it go on to the real counterpart.
int change_refused(const resolved_path& where) {
    if (where.kind == path_kind::generated) return -EACCES;
    return resolve_failure(where);
}

// Real files and companion entries; never the recording file itself.
bool is_client_entry(const resolved_path& where) {
    return where.kind == path_kind::plain || where.kind == path_kind::companion;
}

int write_all(int fd, const char* buffer, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, buffer + done, size - done, offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done ? int(done) : -errno;
        }
        done += size_t(n);
    }
    return int(done);
}

int sync_descriptor(int fd, int data_only) {
    int rc = data_only ? fdatasync(fd) : fsync(fd);
    return rc == 0 ? 0 : -errno;
}

}  // namespace

int krxfs_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    fi->fh = 0;
    auto handle = std::make_unique<open_file>();
    handle->where = resolve_path(path);
    if (int refused = change_refused(handle->where)) return refused;
    // The recording directory stands for the recording file: never create
    // (and so never truncate) the recording through it.
    if (handle->where.kind == path_kind::recording_directory) return -EEXIST;
    if (ends_with_nocase(handle->where.real, ".krx")) {
        handle->writing_recording = handle->where.real;
        begin_writing_recording(handle->writing_recording);
    }
    std::string made;
    if (int error = make_companion_for(handle->where, &made)) return error;
    const int fd = beneath_open(handle->where.real, fi->flags, mode);
    if (fd < 0) return undo_companion(made, fd);
    handle->fd = fd;
    attach_handle(fi, std::move(handle));
    return 0;
}

int krxfs_write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
    if (open_file* handle = handle_of(fi)) {
        if (handle->fd < 0) return -EACCES;  // a generated file
        return write_all(handle->fd, buffer, size, offset);
    }
    resolved_path where = resolve_path(path);
    if (int refused = change_refused(where)) return refused;
    if (where.kind == path_kind::recording_directory) return -EISDIR;
    int fd = beneath_open(where.real, O_RDWR);
    if (fd < 0) return fd;
    int result = write_all(fd, buffer, size, offset);
    close(fd);
    return result;
}

int krxfs_truncate(const char* path, off_t size) {
    resolved_path where = resolve_path(path);
    if (int refused = change_refused(where)) return refused;
    if (where.kind == path_kind::recording_directory) return -EISDIR;
    return beneath_truncate(where.real, size);
}

int krxfs_mkdir(const char* path, mode_t mode) {
    resolved_path where = resolve_path(path);
    if (int refused = change_refused(where)) return refused;
    std::string made;
    if (int error = make_companion_for(where, &made)) return error;
    const int error = beneath_mkdir(where.real, mode);
    return error == 0 ? 0 : undo_companion(made, error);
}

int krxfs_rmdir(const char* path) {
    resolved_path where = resolve_path(path);
    if (int refused = change_refused(where)) return refused;
    return beneath_rmdir(where.real);
}

// Moves the entry itself: a link, never where it leads.
int krxfs_rename(const char* from, const char* to) {
    resolved_path old_where = resolve_entry(from);
    resolved_path new_where = resolve_entry(to);
    if (int refused = change_refused(old_where)) return refused;
    if (int refused = change_refused(new_where)) return refused;
    // A recording directory is never empty: moving onto it would replace
    // the recording file.
    if (new_where.kind == path_kind::recording_directory) return -ENOTEMPTY;
    // Under a name without the extension a recording would stop being one.
    const bool recording = old_where.kind == path_kind::recording_directory;
    if (recording && !ends_with_nocase(new_where.real, ".krx")) return -EINVAL;
    std::string made;
    if (int error = make_companion_for(new_where, &made)) return error;
    if (recording) {
        int error = rename_recording(old_where.real, new_where.real);
        return error ? undo_companion(made, error) : 0;
    }
    const int error = beneath_rename(old_where.real, new_where.real);
    if (error != 0) return undo_companion(made, error);
    // A file moved to a recording's name is a recording directory now: the
    // kernel must not keep the entry it moved (once it has, after this reply).
    if (new_where.kind == path_kind::plain && is_recording_file(new_where.real)) {
        forget_recording(new_where.real);
        kernel_forget_entry(to, false);
    }
    return 0;
}

int krxfs_fsync(const char* path, int data_only, struct fuse_file_info* fi) {
    if (ends_with_nocase(path, ".dng") || ends_with_nocase(path, ".wav")) return OPERATION_FAILED;
    if (open_file* handle = handle_of(fi)) {
        if (handle->fd >= 0) return sync_descriptor(handle->fd, data_only);
        return 0;  // log or preview: nothing to flush
    }
    resolved_path where = resolve_path(path);
    if (int refused = resolve_failure(where)) return refused;
    if (!is_client_entry(where)) return 0;
    int fd = beneath_open(where.real, O_RDONLY);
    if (fd < 0) return fd;
    int result = sync_descriptor(fd, data_only);
    close(fd);
    return result;
}

int krxfs_unlink(const char* path) {
    resolved_path where = resolve_entry(path);
    if (int refused = change_refused(where)) return refused;
    if (!is_client_entry(where)) return OPERATION_FAILED;
    struct stat st;
    if (int error = beneath_lstat(where.real, &st)) return error;
    if (S_ISDIR(st.st_mode)) return -EISDIR;
    return beneath_unlink(where.real);
}

// The kernel asks this of a link only for the link itself (a follow was
// resolved before).
int krxfs_utimens(const char* path, const struct timespec times[2]) {
    resolved_path where = resolve_entry(path);
    if (int refused = change_refused(where)) return refused;
    if (!is_client_entry(where)) return OPERATION_FAILED;
    struct stat st;
    if (beneath_lstat(where.real, &st) == 0 && S_ISLNK(st.st_mode)) return beneath_lutimens(where.real, times);
    return beneath_utimens(where.real, times);
}

int krxfs_chmod(const char* path, mode_t mode) {
    resolved_path where = resolve_path(path);
    if (int refused = change_refused(where)) return refused;
    if (!is_client_entry(where)) return OPERATION_FAILED;
    return beneath_chmod(where.real, mode);
}

// The entry itself, never where a link among the client's entries leads:
// tar and cp -a set the owner of the links they make too.
int krxfs_chown(const char* path, uid_t uid, gid_t gid) {
    resolved_path where = resolve_entry(path);
    if (int refused = change_refused(where)) return refused;
    if (!is_client_entry(where)) return OPERATION_FAILED;
    return beneath_lchown(where.real, uid, gid);
}
