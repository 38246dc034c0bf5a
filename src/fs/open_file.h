// Per-open state, kept in the file info's handle from open or create until
// release, so a read or write does not resolve its path again.
#pragma once

#include <fuse.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "fs/kept_pages.h"
#include "render/frame_cache.h"
#include "vpath/paths.h"

struct open_file {
    resolved_path where;
    int fd = -1;  // descriptor of the real file, -1 for a generated file

    // Generated files: the version of the recording and the record the
    // open reads from first byte to last, fixed at open; the record is
    // rendered by the first read.
    std::mutex lock;
    recording_ptr source;
    image_buffer_ptr buffer;
    bool rendered = false;  // the record has every part a read needs
    bool log_loaded = false;
    opt_string log_text;
    page_ticket_ptr pages;  // of the open, for the kernel's kept pages
    // Frames: the opening thread, and whether a read that reaches us (the
    // kernel lacked the pages it was to keep) should still render ahead.
    uint64_t reader = 0;
    std::atomic<bool> ahead_on_read{false};

    // A recording file created through this handle: plain until released.
    std::string writing_recording;

    ~open_file() {
        if (fd >= 0) close(fd);
        close_pages(pages);
        if (!writing_recording.empty()) end_writing_recording(writing_recording);
    }
};

inline open_file* handle_of(const struct fuse_file_info* fi) {
    return fi ? reinterpret_cast<open_file*>(uintptr_t(fi->fh)) : nullptr;
}
inline void attach_handle(struct fuse_file_info* fi, std::unique_ptr<open_file> handle) {
    fi->fh = uint64_t(uintptr_t(handle.release()));
}
// Takes the handle back from the file info (for release).
inline std::unique_ptr<open_file> detach_handle(struct fuse_file_info* fi) {
    std::unique_ptr<open_file> handle(handle_of(fi));
    if (fi) fi->fh = 0;
    return handle;
}
