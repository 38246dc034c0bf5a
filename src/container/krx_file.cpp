// Opening files of the source directory safely, and reads whose range is
// checked against the size taken at open.
#include "container/krx_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "settings/krxfs_config.h"
#include "vpath/containment.h"

file_identity identity_of(const struct stat& st) {
    file_identity id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    return id;
}

file_identity current_identity(const std::string& path) {
    struct stat st;
    // A failed stat of any kind, a denied permission as much as a missing file, gives the identity
    // whose exists is false.
    if (stat(path.c_str(), &st) != 0) return file_identity{};
    return identity_of(st);
}

krx_file::~krx_file() { close(); }

// The member initializers have already set fd_ to -1, so the close() inside the assignment finds
// nothing to close.
krx_file::krx_file(krx_file&& other) noexcept { *this = std::move(other); }

krx_file& krx_file::operator=(krx_file&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        size_ = other.size_;
        identity_ = other.identity_;
        // Without this both objects would hold the same descriptor, and each destructor would
        // close it.
        other.fd_ = -1;
        other.size_ = 0;
    }
    return *this;
}

void krx_file::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

int64_t krx_file::read_up_to(uint64_t offset, void* out, size_t length) const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (offset >= size_) return 0;
    // The subtraction can't wrap, since offset is below size_ here. With size_ 1000, an offset of
    // 900 and a length of 200 read 100 bytes.
    if (length > size_ - offset) length = size_t(size_ - offset);
    size_t done = 0;
    while (done < length) {
        // pread takes its own offset and leaves the descriptor's file position alone, so reads
        // don't depend on the order of calls. It may return fewer bytes than asked, hence the
        // loop.
        ssize_t n = pread(fd_, static_cast<uint8_t*>(out) + done, length - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;  // the file shrank since it was opened
        done += size_t(n);
    }
    return int64_t(done);
}

bool krx_file::read_at(uint64_t offset, void* out, size_t length) const {
    if (!holds(offset, length)) {
        // Zero marks a refused range, so a caller can tell it from a failed system read.
        errno = 0;
        return false;
    }
    int64_t got = read_up_to(offset, out, length);
    if (got < 0) return false;
    if (uint64_t(got) != length) {
        errno = EIO;
        return false;
    }
    return true;
}

namespace {

// The directory the opened file must stay in, resolved.
std::string containment_root(const std::string& path) {
    const char* source = krxfs_config.krx_path;
    std::string root;
    if (source && *source) {
        root = source;
    } else {
        size_t slash = path.rfind('/');
        // "clip" gives ".", "/clip" gives "/" and "/a/clip" gives "/a".
        root = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    return canonical_root(root).value_or(std::string());
}

// Where the descriptor really leads, whatever links the path went through.
std::string resolved_path_of(int fd, const std::string& path) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned count.
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0) return std::string(target, size_t(n));
    return canonical_path(path).value_or(std::string());
}

}  // namespace

int open_source_file(const std::string& path, krx_file* out) {
    return open_file_below(path, containment_root(path), out);
}

int open_file_below(const std::string& path, const std::string& root, krx_file* out) {
    // Closing first means that a failure below leaves `out` closed with size 0, not still holding
    // its previous file.
    out->close();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -errno;
    if (!S_ISREG(st.st_mode)) return KRX_OPEN_NOT_REGULAR;  // never open a device or FIFO
    // Non-blocking, so that a FIFO swapped in since the stat cannot hang us.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -errno;
    // The path may name another file by now, so type, size and identity are taken from the
    // descriptor itself.
    if (fstat(fd, &st) != 0) {
        // Saved first because close may overwrite errno.
        int error = errno;
        ::close(fd);
        return -error;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return KRX_OPEN_NOT_REGULAR;
    }
    if (!canonical_below(root, resolved_path_of(fd, path))) {
        ::close(fd);
        return KRX_OPEN_OUTSIDE;
    }
    int flags = fcntl(fd, F_GETFL);
    // Clears only O_NONBLOCK and keeps the other status flags.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    out->fd_ = fd;
    out->size_ = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    out->identity_ = identity_of(st);
    return 0;
}

const char* open_failure_text(int result) {
    // Both refusal codes are negative like an errno result, so they must be tested before strerror
    // gets the negated value.
    if (result == KRX_OPEN_NOT_REGULAR) return "not a regular file";
    if (result == KRX_OPEN_OUTSIDE) return "leads outside the source directory";
    return strerror(result < 0 ? -result : result);
}
