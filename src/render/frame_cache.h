// The frame buffer cache: rendered generated files in memory, keyed by
// virtual path, rendered once under their own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "container/recording.h"
#include "settings/krxfs_config.h"

struct image_buffer {
    std::string path;      // the key, exactly as the requester gave it
    uint32_t header_size = 0;
    uint32_t data_size = 0;
    std::unique_ptr<uint8_t[]> header;  // DNG header part, or none
    std::unique_ptr<uint8_t[]> data;    // pixels of a frame, or the GIF
    std::mutex lock;       // held while rendering and while in_use is read/cleared by the panel
    // 1 from creation until a release of the path. Atomic because the
    // release by path writes it under the list lock only.
    std::atomic<int> in_use{0};
    // header_size + data_size once rendered, for the cache's byte bound
    // (read by the eviction without the record's lock).
    std::atomic<uint64_t> bytes{0};
    // Rendered ahead of a reader and not asked for by one yet: unmarked, and
    // marked in use when the first reader gets it.
    std::atomic<bool> ahead{false};
    // The version the record stands for, fixed when it is made: the
    // settings its render uses (those of the moment it is made, unless the
    // requester gives its own), and the version of the recording when the
    // requester named one (else the render takes the current one).
    settings_snapshot settings = take_settings_snapshot();
    std::shared_ptr<const recording> version_source;
    // What a render made the record from, set by the renderer before it
    // publishes `made` and never changed after: the version of the
    // recording, and whether the bytes depend on the frame settings. A
    // record whose recording or settings changed since is not served to a
    // new requester again.
    std::shared_ptr<const recording> source;
    bool depends_on_settings = false;
    std::atomic<bool> made{false};
    // Why the render made no file (empty when it made one or gave no
    // reason); set by the renderer, read after the record's lock was taken.
    std::string failure;
};

// A caller keeps the record alive as long as it holds the pointer, also
// after the eviction removed it from the list.
using image_buffer_ptr = std::shared_ptr<image_buffer>;
// Fills the record's parts: true when it made the file (frame_pipeline.h).
using image_renderer = bool (*)(image_buffer&);

image_buffer_ptr get_image_buffer(const std::string& path, image_renderer renderer);
// The record an open of `path` reads from first byte to last: the listed
// one when it stands for `source` and the settings snapshot, else a new one
// for them; marked in use, not rendered yet. Nothing when none could be
// made.
image_buffer_ptr open_image_buffer(const std::string& path, const std::shared_ptr<const recording>& source,
                                   const settings_snapshot& settings);
// Renders a record that has no data part yet, under its lock.
image_buffer_ptr render_image_buffer(image_buffer_ptr record, image_renderer renderer);
// The record of a frame a reader is expected to open soon, made and
// rendered like a read's but left unmarked; nothing when the path already
// has a record that may be served (rendered or under way) or none could be
// made. `source`: the version of the recording it is made from (null: the
// current one at its render).
image_buffer_ptr render_ahead_image_buffer(const std::string& path, image_renderer renderer,
                                           const std::shared_ptr<const recording>& source = nullptr);
// Returns once the path's record has been rendered: by this call, left
// unmarked like a render ahead, when nobody had begun it, or else by
// whoever had.
void finish_image_buffer(const std::string& path, image_renderer renderer);
// Removes the records rendered ahead that no reader has asked for yet: of
// one path, or all of them when the path is empty.
void drop_rendered_ahead(const std::string& path);
// Release by path (file-system release): clears the mark under the list lock.
void release_image_buffer_path(const std::string& path);
// Clears the mark under the record's lock (web panel after sending a preview).
void unpin_image_buffer(image_buffer& record);
// Drops the whole list at shutdown.
void release_image_buffers();
// Number of records in the list (for tests and the benchmarks).
uint32_t image_buffer_count();
// Listed records marked in use (for tests).
uint32_t image_buffer_pinned_count();
// Paths of the listed records, oldest first (for tests).
std::vector<std::string> image_buffer_paths();

// Eviction limits: phase 1 brings the list down to this many records when
// enough released ones exist; phase 2 never leaves more than the second.
constexpr uint32_t IMAGE_BUFFER_SOFT_LIMIT = 4;
constexpr uint32_t IMAGE_BUFFER_HARD_LIMIT = 16;

// Besides the record count, the cache keeps its bytes below
// min(IMAGE_BUFFER_MAX_RECORDS x the largest record seen, a quarter of the
// machine's memory), so crafted frames cannot pin tens of gigabytes. The
// second term can be set for tests (0: back to a quarter of memory).
constexpr uint64_t IMAGE_BUFFER_MAX_RECORDS = IMAGE_BUFFER_HARD_LIMIT + 1;
// Frames rendered ahead count against the bounds, which grow by this many
// records each so that looking ahead never evicts the frame being read.
void set_image_buffer_extra_records(uint32_t records);
uint64_t image_buffer_byte_limit();
void set_image_buffer_memory_share(uint64_t bytes);
// Bytes held by the listed records.
uint64_t image_buffer_bytes();

// Data parts of removed records are kept in a small pool and handed to new
// renders of the same size, which saves the page faults of a fresh
// multi-megabyte allocation per frame. The buffer comes zero-filled.
// `zeroed` false: the caller writes every byte itself (or zeroes the part
// when it cannot).
std::unique_ptr<uint8_t[]> acquire_data_part(size_t size, bool zeroed = true);
