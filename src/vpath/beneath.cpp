#include "vpath/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "settings/krxfs_config.h"
#include "vpath/containment.h"

namespace {

// The source directory's descriptor, opened on first use. A different
// source directory (tests set one per case) gets its own; the old one stays
// open, as a call of another thread may still be using it.
std::mutex root_lock;
std::string root_name;
int root_fd = -1;

int source_root(std::string* name) {
    const char* configured = krxfs_config.krx_path;
    if (!configured) return -ENOENT;
    std::lock_guard<std::mutex> hold(root_lock);
    if (root_fd < 0 || root_name != configured) {
        const int fd = open(configured, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -errno;
        root_fd = fd;
        root_name = configured;
    }
    *name = root_name;
    return root_fd;
}

// `real` below the source directory, as a path relative to it ("." for
// the directory itself); false for a path elsewhere.
bool relative_to(const std::string& root, const std::string& real, std::string* out) {
    std::string base(root);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base == "/") base.clear();
    if (real.compare(0, base.size(), base) != 0) return false;
    if (real.size() > base.size() && real[base.size()] != '/') return false;
    size_t pos = base.size();
    while (pos < real.size() && real[pos] == '/') pos++;
    *out = pos < real.size() ? real.substr(pos) : ".";
    return true;
}

// The flags openat2 knows; open(2) ignores others, openat2 refuses them.
constexpr long KNOWN_OPEN_FLAGS = O_ACCMODE | O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC | O_APPEND | O_NONBLOCK |
                                  O_DSYNC | O_SYNC | O_DIRECT | O_LARGEFILE | O_DIRECTORY | O_NOFOLLOW |
                                  O_NOATIME | O_CLOEXEC | O_PATH | O_TMPFILE;

int openat2_retrying(int dir, const std::string& relative, const struct open_how& how) {
    for (int attempt = 0;; attempt++) {
        const long fd = syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        // EAGAIN: a rename elsewhere raced the lookup.
        if ((errno == EINTR || errno == EAGAIN) && attempt < 8) continue;
        return -errno;
    }
}

// `relative` with every link on the way replaced by where it leads, as a
// path relative to the source directory; for an entry that does not exist
// yet, its parent's. False when that leads elsewhere.
bool link_free_form(const std::string& root, const std::string& relative, std::string* out) {
    const opt_string base = canonical_root(root);
    if (!base) return false;
    const std::string path = root + "/" + relative;
    opt_string full = canonical_path(path);
    if (!full) {
        const size_t slash = path.rfind('/');
        const std::string name = path.substr(slash + 1);
        if (errno != ENOENT || name.empty() || name == "." || name == "..") return false;
        full = canonical_path(path.substr(0, slash));
        if (!full) return false;
        *full += "/" + name;
    }
    return relative_to(*base, *full, out);
}

int open_relative(int dir, const std::string& root, const std::string& relative, int flags, mode_t mode) {
    struct open_how how {};
    how.flags = uint64_t(flags & KNOWN_OPEN_FLAGS);
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode & 07777;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const int fd = openat2_retrying(dir, relative, how);
    if (fd != -EXDEV) return fd;
    // An absolute link: one that leads back inside is followed, as it is
    // everywhere else, by opening where it leads with no link on the way
    // allowed, so that a link swapped in now is refused.
    std::string direct;
    if (link_free_form(root, relative, &direct)) {
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const int again = openat2_retrying(dir, direct, how);
        if (again != -EXDEV && again != -ELOOP) return again;
    }
    std::fprintf(stderr, "beneath: '%s' leaves the source directory\n", relative.c_str());
    return -EACCES;
}

// Opens `real` beneath the source directory.
int open_beneath(const std::string& real, int flags, mode_t mode) {
    std::string root, relative;
    const int dir = source_root(&root);
    if (dir < 0) return dir;
    if (!relative_to(root, real, &relative)) return -EACCES;
    return open_relative(dir, root, relative, flags, mode);
}

// The parent directory of `real`, opened beneath the source directory, and
// the last component of the path; -EBUSY for the source directory
// itself, which has no parent here.
struct parent_entry {
    int fd = -1;
    std::string name;
};

int open_parent(const std::string& real, parent_entry* out) {
    std::string root, relative;
    const int dir = source_root(&root);
    if (dir < 0) return dir;
    if (!relative_to(root, real, &relative)) return -EACCES;
    if (relative == ".") return -EBUSY;
    const size_t slash = relative.rfind('/');
    out->name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "." : relative.substr(0, slash);
    const int fd = open_relative(dir, root, parent, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return fd;
    out->fd = fd;
    return 0;
}

int answer(int rc) { return rc == 0 ? 0 : -errno; }

// Runs `call` with the parent's descriptor and the last component.
template <typename Call>
int on_parent(const std::string& real, Call call) {
    parent_entry entry;
    if (int error = open_parent(real, &entry)) return error;
    fd_guard hold{entry.fd};
    return answer(call(entry.fd, entry.name.c_str()));
}

// Runs `call` with a path that names exactly the entry opened beneath the
// source directory (links that stay beneath followed), for the calls that
// take no O_PATH descriptor.
template <typename Call>
int on_entry(const std::string& real, Call call) {
    const int fd = open_beneath(real, O_PATH | O_CLOEXEC, 0);
    if (fd < 0) return fd;
    fd_guard hold{fd};
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    return answer(call(name));
}

}  // namespace

int beneath_open(const std::string& real, int flags, mode_t mode) { return open_beneath(real, flags, mode); }

DIR* beneath_opendir(const std::string& real) {
    const int fd = open_beneath(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        errno = -fd;
        return nullptr;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return dir;
}

int beneath_stat(const std::string& real, struct stat* st) {
    const int fd = open_beneath(real, O_PATH | O_CLOEXEC, 0);
    if (fd < 0) return fd;
    fd_guard hold{fd};
    return answer(fstat(fd, st));
}

int beneath_lstat(const std::string& real, struct stat* st) {
    parent_entry entry;
    const int error = open_parent(real, &entry);
    if (error == -EBUSY) return beneath_stat(real, st);  // the source directory itself
    if (error) return error;
    fd_guard hold{entry.fd};
    return answer(fstatat(entry.fd, entry.name.c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int beneath_mkdir(const std::string& real, mode_t mode) {
    const int error = on_parent(real, [mode](int dir, const char* name) { return mkdirat(dir, name, mode); });
    return error == -EBUSY ? -EEXIST : error;
}

int beneath_rmdir(const std::string& real) {
    return on_parent(real, [](int dir, const char* name) { return unlinkat(dir, name, AT_REMOVEDIR); });
}

int beneath_unlink(const std::string& real) {
    return on_parent(real, [](int dir, const char* name) { return unlinkat(dir, name, 0); });
}

int beneath_rename(const std::string& from, const std::string& to, unsigned int flags) {
    parent_entry source, target;
    if (int error = open_parent(from, &source)) return error;
    fd_guard hold_source{source.fd};
    if (int error = open_parent(to, &target)) return error;
    fd_guard hold_target{target.fd};
    return answer(renameat2(source.fd, source.name.c_str(), target.fd, target.name.c_str(), flags));
}

int beneath_truncate(const std::string& real, off_t size) {
    const int fd = open_beneath(real, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return fd;
    fd_guard hold{fd};
    return answer(ftruncate(fd, size));
}

int beneath_chmod(const std::string& real, mode_t mode) {
    return on_entry(real, [mode](const char* name) { return chmod(name, mode); });
}

int beneath_lchown(const std::string& real, uid_t uid, gid_t gid) {
    const int error = on_parent(
        real, [uid, gid](int dir, const char* name) { return fchownat(dir, name, uid, gid, AT_SYMLINK_NOFOLLOW); });
    if (error != -EBUSY) return error;
    return on_entry(real, [uid, gid](const char* name) { return chown(name, uid, gid); });
}

int beneath_open_parent(const std::string& real, std::string* name) {
    parent_entry entry;
    if (int error = open_parent(real, &entry)) return error;
    *name = entry.name;
    return entry.fd;
}

int beneath_utimens(const std::string& real, const struct timespec times[2]) {
    return on_entry(real, [times](const char* name) { return utimensat(AT_FDCWD, name, times, 0); });
}

int beneath_lutimens(const std::string& real, const struct timespec times[2]) {
    return on_parent(real, [times](int dir, const char* name) {
        return utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW);
    });
}

int beneath_symlink(const std::string& text, const std::string& real) {
    const int error = on_parent(real, [&text](int dir, const char* name) { return symlinkat(text.c_str(), dir, name); });
    return error == -EBUSY ? -EEXIST : error;
}

int beneath_readlink(const std::string& real, std::string* text) {
    char target[PATH_MAX];
    ssize_t n = -1;
    const int error = on_parent(real, [&](int dir, const char* name) {
        n = readlinkat(dir, name, target, sizeof target);
        return n < 0 ? -1 : 0;
    });
    if (error) return error == -EBUSY ? -EINVAL : error;
    if (size_t(n) >= sizeof target) return -ENAMETOOLONG;
    text->assign(target, size_t(n));
    return 0;
}

int beneath_link(const std::string& from, const std::string& to) {
    parent_entry source, target;
    if (int error = open_parent(from, &source)) return error;
    fd_guard hold_source{source.fd};
    if (int error = open_parent(to, &target)) return error == -EBUSY ? -EEXIST : error;
    fd_guard hold_target{target.fd};
    return answer(linkat(source.fd, source.name.c_str(), target.fd, target.name.c_str(), 0));
}
