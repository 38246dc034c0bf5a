// Attributes: real entries as the system reports them, recording
// directories with the recording file's times, generated files computed
// from the frame headers without rendering anything.
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "container/debug_log.h"
#include "container/frame_headers.h"
#include "fs/fs_operations.h"
#include "fs/operation_result.h"
#include "fs/generated_names.h"
#include "products/audio_wav.h"
#include "products/preview_gif.h"
#include "render/frame_pipeline.h"
#include "vpath/beneath.h"
#include "vpath/paths.h"

namespace {

// A recording directory and its generated files belong to whoever owns the
// recording, with the rights its main file gives: the kernel checks every
// user against these (allow_other), so they may grant no more than the
// file. The directory can be entered wherever the file can be read; the
// generated files can never be written.
mode_t recording_directory_mode(mode_t file_mode) {
    const mode_t rights = file_mode & 0777;
    return S_IFDIR | rights | ((rights & 0444) >> 2);
}
mode_t generated_file_mode(mode_t file_mode) { return S_IFREG | (file_mode & 0555); }

// A link among the real entries is shown as the link it is.
int real_attributes(const resolved_path& where, struct stat* st) {
    struct stat real;
    const bool recording = where.kind == path_kind::recording_directory;
    if (int error = recording ? beneath_stat(where.real, &real) : beneath_lstat(where.real, &real)) return error;
    if (recording) {
        st->st_mode = recording_directory_mode(real.st_mode);
        st->st_uid = real.st_uid;
        st->st_gid = real.st_gid;
        st->st_nlink = 3;
        st->st_size = 0;
        st->st_atim.tv_sec = real.st_atim.tv_sec;
        st->st_mtim.tv_sec = real.st_mtim.tv_sec;
        st->st_ctim.tv_sec = real.st_ctim.tv_sec;
        return 0;
    }
    st->st_dev = real.st_dev;
    st->st_ino = real.st_ino;
    st->st_mode = real.st_mode;
    st->st_nlink = real.st_nlink;
    st->st_uid = real.st_uid;
    st->st_gid = real.st_gid;
    st->st_rdev = real.st_rdev;
    st->st_size = real.st_size;
    st->st_blksize = real.st_blksize;  // du and sparse-aware copies rely on these
    st->st_blocks = real.st_blocks;
    st->st_atim.tv_sec = real.st_atim.tv_sec;
    st->st_mtim.tv_sec = real.st_mtim.tv_sec;
    st->st_ctim.tv_sec = real.st_ctim.tv_sec;
    return 0;
}

// The RTCI date as local time plus the time between the RTCI block and
// the frame.
struct timespec frame_time(const frame_headers& h) {
    struct tm t {};
    t.tm_sec = h.rtci.second;
    t.tm_min = h.rtci.minute;
    t.tm_hour = h.rtci.hour;
    t.tm_mday = h.rtci.day;
    t.tm_mon = h.rtci.month;
    t.tm_year = h.rtci.year;
    t.tm_isdst = h.rtci.dst_flag;
    uint64_t elapsed_us = h.vidf.header.timestamp - h.rtci.header.timestamp;
    uint64_t elapsed_s = elapsed_us / 1000000;
    struct timespec out {};
    if (elapsed_s < uint64_t(INT_MAX - 100)) {
        t.tm_sec += int(elapsed_s);  // mktime carries them into the date
        out.tv_sec = mktime(&t);
    } else {
        out.tv_sec = mktime(&t) + time_t(elapsed_s);
    }
    out.tv_nsec = long(elapsed_us % 1000000) * 1000;
    return out;
}

int generated_attributes(const resolved_path& where, struct stat* st) {
    // Only the names the listing shows exist.
    recording_ptr r = open_recording(where.recording);
    uint32_t frame_number = 0;
    if (!generated_file_exists(where, *r, &frame_number)) return -ENOENT;
    struct stat main_file;
    if (beneath_stat(where.recording, &main_file) != 0) return OPERATION_FAILED;
    st->st_mode = generated_file_mode(main_file.st_mode);
    st->st_uid = main_file.st_uid;
    st->st_gid = main_file.st_gid;
    st->st_nlink = 1;
    frame_headers headers{};
    // Each frame's size and times come from its own headers, which the
    // handle holds (the frame size may change within a recording). A frame
    // whose own headers cannot be read (its chunk file is gone, it was
    // lost) still has the size and times of the recording's first frame: it
    // is listed, so it answers.
    if (!recording_frame_headers(*r, frame_number, &headers) && !recording_frame_headers(*r, 0, &headers))
        return OPERATION_FAILED;
    struct timespec when = frame_time(headers);
    st->st_atim = st->st_mtim = st->st_ctim = when;
    const uint32_t width = headers.rawi.frame_width, height = headers.rawi.frame_height;
    switch (where.generated) {
    case generated_kind::frame:
        st->st_size = off_t(DNG_HEADER_BYTES) + off_t(width) * off_t(height) * 2;
        break;
    case generated_kind::audio: st->st_size = wav_file_size(where.recording); break;
    case generated_kind::preview: st->st_size = preview_size_bound(width, height); break;
    case generated_kind::log: {
        std::optional<std::string> text = r->debug_log();
        st->st_size = text ? off_t(text->size()) : 0;
        break;
    }
    case generated_kind::none: return OPERATION_FAILED;
    }
    st->st_blocks = blkcnt_t((uint64_t(st->st_size) + 511) / 512);  // du counts these
    return 0;
}

}  // namespace

int krxfs_getattr(const char* path, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    resolved_path where = resolve_entry(path);
    if (int refused = resolve_failure(where)) return refused;
    if (where.kind == path_kind::generated) return generated_attributes(where, st);
    return real_attributes(where, st);
}
