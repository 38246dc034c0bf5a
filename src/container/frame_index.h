// The frame index of a recording: all its blocks in timestamp order as an
// XREF block, kept in an index file beside the recording (clip.KRX ->
// clip.IDX).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/chunk_list.h"
#include "container/krx_blocks.h"

struct frame_index {
    // The XREF block exactly as in the index file: header, then entries.
    // A loaded index is validated: entry_count always fits the block.
    std::vector<uint8_t> block;

    const xref_header& header() const { return *reinterpret_cast<const xref_header*>(block.data()); }
    uint32_t entry_count() const { return header().entry_count; }
    const xref_entry& entry(uint32_t i) const {
        return reinterpret_cast<const xref_entry*>(block.data() + sizeof(xref_header))[i];
    }
};

// Index file name: the recording path with its last three characters
// replaced by "IDX".
std::string index_file_name(const std::string& recording_path);

// The index file a recording has at this moment. Caches built from an index
// compare it to notice that the recording was indexed anew.
struct index_file_identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    bool operator==(const index_file_identity& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};
index_file_identity current_index_identity(const std::string& recording_path);

std::unique_ptr<frame_index> make_index(chunk_list& chunks);
void save_index(const std::string& recording_path, const krxi_block& main_header, int chunk_count,
                const frame_index& index);
void build_index(const std::string& recording_path, chunk_list& chunks);
std::unique_ptr<frame_index> load_index(const std::string& recording_path);

// Loads the index, building and saving it first when there is none.
// Building and loading are serialised per recording.
std::unique_ptr<frame_index> get_index(const std::string& recording_path);

// Number of video entries; an index without any is rebuilt once. 0 when no
// index can be had.
uint32_t count_video_frames(const std::string& recording_path);
