// One file of the source directory opened for reading: its descriptor and
// its size, both taken once when it is opened. Every read names its offset
// and length, and a range that does not lie inside the size is refused
// before the system is asked, so no parser has to do its own bounds sums.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

// What tells one version of a file from another.
struct file_identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    bool operator==(const file_identity& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
    bool operator!=(const file_identity& o) const { return !(*this == o); }
};
file_identity identity_of(const struct stat& st);
// The identity of whatever `path` names now (exists false when nothing).
file_identity current_identity(const std::string& path);

class krx_file {
public:
    krx_file() = default;
    ~krx_file();
    krx_file(krx_file&& other) noexcept;
    krx_file& operator=(krx_file&& other) noexcept;
    krx_file(const krx_file&) = delete;
    krx_file& operator=(const krx_file&) = delete;

    bool is_open() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    const file_identity& identity() const { return identity_; }

    // True when [offset, offset + length) lies inside the file.
    bool holds(uint64_t offset, uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    // Reads exactly `length` bytes at `offset`. False when the range does
    // not lie inside the file (errno 0) or the system read fails or comes
    // up short (errno set; EIO for a file that shrank).
    bool read_at(uint64_t offset, void* out, size_t length) const;
    // Reads what lies inside the file of [offset, offset + length); the
    // byte count, or -1 when the system read fails (errno set).
    int64_t read_up_to(uint64_t offset, void* out, size_t length) const;

    void close();

private:
    friend int open_file_below(const std::string& path, const std::string& root, krx_file* out);
    int fd_ = -1;
    uint64_t size_ = 0;
    file_identity identity_;
};

// Results of open_source_file besides 0 and a negative errno.
constexpr int KRX_OPEN_NOT_REGULAR = -100001;  // a FIFO, device, socket or directory
constexpr int KRX_OPEN_OUTSIDE = -100002;      // a link that leads outside the source directory

// Opens a file of the source directory for reading. What is not a regular
// file is refused before it is opened (devices are never opened at all) and
// again after it (open never blocks: O_NONBLOCK until fstat has spoken), as
// is a symbolic link that resolves outside the source directory (or, with
// none configured, outside the directory that holds the path).
// 0 on success, else a negative errno or one of the two values above.
int open_source_file(const std::string& path, krx_file* out);
// The same, held below `root` (a directory of the user's, such as the one
// for index files) instead of the source directory.
int open_file_below(const std::string& path, const std::string& root, krx_file* out);
inline bool is_refusal(int result) { return result == KRX_OPEN_NOT_REGULAR || result == KRX_OPEN_OUTSIDE; }
// Text for a failure of open_source_file: "not a regular file", "leads
// outside the source directory" or the system's error text.
const char* open_failure_text(int result);
