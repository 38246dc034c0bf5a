// open, read, release and statfs. Real files keep their descriptor from
// open to release; generated files get their bytes from the frame buffer
// cache (frames, preview), the WAV reader or the debug log.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "container/debug_log.h"
#include "fs/fs_operations.h"
#include "fs/generated_names.h"
#include "fs/kept_pages.h"
#include "fs/kernel_entries.h"
#include "fs/open_file.h"
#include "fs/operation_result.h"
#include "products/audio_wav.h"
#include "render/frame_pipeline.h"
#include "render/read_ahead.h"
#include "settings/krxfs_config.h"
#include "vpath/beneath.h"

namespace {

// Reads until `size` bytes or the end of the file.
int read_real(int fd, char* buffer, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, buffer + done, size - done, offset + off_t(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    return int(done);
}

// Copies the bytes [offset, offset + size) of the file made of `first`
// (first_size bytes) followed by `second`, clamped to the file.
int copy_parts(char* out, size_t size, off_t offset, const uint8_t* first, uint64_t first_size,
               const uint8_t* second, uint64_t second_size) {
    const uint64_t total = first_size + second_size;
    const uint64_t start = offset < 0 ? 0 : std::min<uint64_t>(uint64_t(offset), total);
    const uint64_t count = std::min<uint64_t>(size, total - start);
    uint64_t pos = start, done = 0;
    if (pos < first_size) {
        uint64_t n = std::min(count, first_size - pos);
        std::memcpy(out, first + pos, n);
        pos += n;
        done += n;
    }
    if (done < count) std::memcpy(out + done, second + (pos - first_size), count - done);
    return int(count);
}

// What a read finds of a record. The parts are looked at under the record's
// lock: a record whose render failed may be rendered again by another reader
// at this moment. Parts that were seen complete never change again.
struct rendered_parts {
    image_buffer_ptr buffer;
    bool header = false;
    bool data = false;
};

// The rendered record of a frame or preview: the one the open was given,
// rendered by its first read, so every read of the open copies from one
// version and none loses it to eviction. An open without one asks the
// cache and keeps what it got.
rendered_parts rendered_buffer(open_file& handle, const char* path, image_renderer renderer) {
    std::lock_guard<std::mutex> hold(handle.lock);
    if (handle.rendered) return {handle.buffer, bool(handle.buffer->header), true};
    rendered_parts parts{handle.buffer ? render_image_buffer(handle.buffer, renderer)
                                       : get_image_buffer(path, renderer)};
    if (!parts.buffer) return parts;
    {
        std::lock_guard<std::mutex> record(parts.buffer->lock);
        parts.header = bool(parts.buffer->header);
        parts.data = bool(parts.buffer->data);
    }
    if (parts.data && (renderer != process_frame || parts.header)) {
        handle.buffer = parts.buffer;
        handle.rendered = true;
    }
    return parts;
}

// Frame opens tell the read-ahead where their reader is. One whose pages
// the kernel keeps renders nothing ahead until a read shows they are gone.
void note_frame_open(const char* path, open_file& handle, bool pages_kept) {
    if (handle.where.generated != generated_kind::frame || read_ahead_depth() == 0) return;
    const struct fuse_context* request = fuse_get_context();  // the read-ahead runs inside the mount only
    handle.reader = request ? uint64_t(request->pid) : 0;
    handle.ahead_on_read = pages_kept;
    read_ahead_note_open(path, handle.where.recording, handle.reader, !pages_kept);
}

// A file that cannot be made is a read error, never an empty file.
int read_frame(open_file& handle, const char* path, char* out, size_t size, off_t offset) {
    if (handle.ahead_on_read.exchange(false)) read_ahead_note_open(path, handle.where.recording, handle.reader, true);
    rendered_parts parts = rendered_buffer(handle, path, process_frame);
    if (!parts.buffer) {
        std::fprintf(stderr, "krxfs_read: DNG image_buffer is NULL\n");
        return -EIO;
    }
    if (!parts.header) {
        std::fprintf(stderr, "krxfs_read: DNG image_buffer->header is NULL\n");
        return -EIO;
    }
    if (!parts.data) {
        std::fprintf(stderr, "krxfs_read: DNG image_buffer->data is NULL\n");
        return -EIO;
    }
    const image_buffer& buffer = *parts.buffer;
    return copy_parts(out, size, offset, buffer.header.get(), buffer.header_size, buffer.data.get(),
                      buffer.data_size);
}

int read_preview(open_file& handle, const char* path, char* out, size_t size, off_t offset) {
    rendered_parts parts = rendered_buffer(handle, path, render_preview);
    if (!parts.buffer) {
        std::fprintf(stderr, "krxfs_read: GIF image_buffer is NULL\n");
        return -EIO;
    }
    if (!parts.data) {
        std::fprintf(stderr, "krxfs_read: GIF image_buffer->data is NULL\n");
        return -EIO;
    }
    return copy_parts(out, size, offset, nullptr, 0, parts.buffer->data.get(), parts.buffer->data_size);
}

int read_log(open_file& handle, char* out, size_t size, off_t offset) {
    std::lock_guard<std::mutex> hold(handle.lock);
    if (!handle.log_loaded) {
        // A recording that can no longer be read has no log to give.
        recording_ptr r = handle.source ? handle.source : open_recording(handle.where.recording);
        if (r->chunks.count() == 0) return -EIO;
        handle.log_text = r->debug_log();
        handle.log_loaded = true;
    }
    if (!handle.log_text) return 0;
    const std::string& text = *handle.log_text;
    return copy_parts(out, size, offset, nullptr, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

int read_audio(open_file& handle, char* out, size_t size, off_t offset) {
    if (offset < 0) return 0;
    recording_ptr r = handle.source ? handle.source : open_recording(handle.where.recording);
    return int(wav_read_from(*r, reinterpret_cast<uint8_t*>(out), uint64_t(offset),
                             uint32_t(std::min<size_t>(size, INT32_MAX))));
}

int read_generated(open_file& handle, const char* path, char* out, size_t size, off_t offset) {
    if (handle.pages) note_pages_served(*handle.pages);
    switch (handle.where.generated) {
    case generated_kind::frame: return read_frame(handle, path, out, size, offset);
    case generated_kind::preview: return read_preview(handle, path, out, size, offset);
    case generated_kind::audio: return read_audio(handle, out, size, offset);
    case generated_kind::log: return read_log(handle, out, size, offset);
    case generated_kind::none: break;
    }
    return OPERATION_FAILED;
}

// Resolves the path into the handle and opens its real file, if it has
// one. Generated files open for reading when the listing shows them, and
// never for writing.
int open_path(const char* path, int flags, open_file& handle) {
    handle.where = resolve_path(path);
    if (int refused = resolve_failure(handle.where)) return refused;
    if (handle.where.kind == path_kind::generated) {
        handle.source = open_recording(handle.where.recording);
        if (!generated_file_exists(handle.where, *handle.source)) return -ENOENT;
        return (flags & O_ACCMODE) == O_RDONLY && !(flags & O_TRUNC) ? 0 : -EACCES;  // read-only
    }
    const int fd = beneath_open(handle.where.real, flags);
    if (fd < 0) return fd;
    handle.fd = fd;
    return 0;
}

// Fixes what an open of a generated file reads from its first byte to its
// last: the recording as open_path found it, the settings as they are now,
// and for frames and the preview the record made from them. Pages of an
// unchanged file stay. Direct I/O only while an open of another version is
// still open: memory-mapped readers need pages.
void fix_version(const char* path, open_file& handle, struct fuse_file_info* fi) {
    const settings_snapshot settings = take_settings_snapshot();
    page_decision pages = open_pages(path, handle.where, handle.source, settings);
    fi->keep_cache = pages.keep_cache;
    fi->direct_io = pages.direct_io;
    handle.pages = std::move(pages.ticket);
    if (handle.where.generated == generated_kind::frame || handle.where.generated == generated_kind::preview)
        handle.buffer = open_image_buffer(path, handle.source, settings);
}

}  // namespace

int krxfs_open(const char* path, struct fuse_file_info* fi) {
    fi->fh = 0;
    auto handle = std::make_unique<open_file>();
    if (int rc = open_path(path, fi->flags, *handle)) return rc;
    // Real files keep the kernel's own rules.
    if (handle->where.kind == path_kind::generated) fix_version(path, *handle, fi);
    note_frame_open(path, *handle, fi->keep_cache);
    attach_handle(fi, std::move(handle));
    return 0;
}

int krxfs_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
    open_file* handle = handle_of(fi);
    std::unique_ptr<open_file> own;
    if (!handle) {  // no open state: resolve the path for this read alone
        own = std::make_unique<open_file>();
        if (int rc = open_path(path, O_RDONLY, *own)) return rc;
        handle = own.get();
    }
    if (handle->fd >= 0) return read_real(handle->fd, buffer, size, offset);
    return read_generated(*handle, path, buffer, size, offset);  // OPERATION_FAILED for anything not generated
}

// The capacity of the file system that holds the source directory, in
// 512-byte blocks. Reporting no free space at all, as a bare answer would,
// makes editors and file managers refuse to save their files into
// recording directories although the companion directories can take them.
int krxfs_statfs(const char*, struct statvfs* st) {
    st->f_bsize = 512;
    st->f_blocks = 0;
    st->f_bfree = 0;
    st->f_bavail = 0;
    struct statvfs source;
    const char* dir = krxfs_config.krx_path;
    if (dir && statvfs(dir, &source) == 0) {
        const unsigned long long unit = source.f_frsize ? source.f_frsize : source.f_bsize;
        st->f_frsize = 512;
        st->f_blocks = fsblkcnt_t(source.f_blocks * unit / 512);
        st->f_bfree = fsblkcnt_t(source.f_bfree * unit / 512);
        st->f_bavail = fsblkcnt_t(source.f_bavail * unit / 512);
        st->f_files = source.f_files;
        st->f_ffree = source.f_ffree;
        st->f_favail = source.f_favail;
        st->f_namemax = source.f_namemax;
    }
    return 0;
}

namespace {

// A recording file's writer closes it: once no writer is left it is a
// recording directory, for us and for the kernel.
void end_writing(open_file& handle, const char* path, bool wait) {
    if (handle.writing_recording.empty()) return;
    std::string written;
    written.swap(handle.writing_recording);
    end_writing_recording(written);
    if (is_recording_in_writing(written)) return;
    forget_recording(written);
    kernel_forget_entry(path, wait);
}

}  // namespace

// close(2): the caller goes on only once a recording it wrote shows as one.
int krxfs_flush(const char* path, struct fuse_file_info* fi) {
    if (open_file* handle = handle_of(fi)) end_writing(*handle, path, true);
    return 0;
}

int krxfs_release(const char* path, struct fuse_file_info* fi) {
    std::unique_ptr<open_file> handle = detach_handle(fi);
    if (handle) end_writing(*handle, path, false);
    handle.reset();  // closes a real file's descriptor
    if (ends_with_nocase(path, ".dng") || ends_with_nocase(path, ".gif")) release_image_buffer_path(path);
    return 0;
}
