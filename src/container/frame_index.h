// The frame index of a recording: all its blocks in timestamp order as an
// XREF block, kept in an index file beside the recording (clip.KRX ->
// clip.IDX).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/chunk_list.h"
#include "container/krx_file.h"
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

// Index file name: for a recording named *.KRX its last three characters
// replaced by "IDX" (clip.KRX -> clip.IDX); any other spelling of the
// extension appends ".IDX" (clip.krx -> clip.krx.IDX), so that every
// recording has an index file of its own.
std::string index_file_name(const std::string& recording_path);

// The index file a recording has at this moment. Caches built from an index
// compare it to notice that the recording was indexed anew.
using index_file_identity = file_identity;
index_file_identity current_index_identity(const std::string& recording_path);

std::unique_ptr<frame_index> make_index(const chunk_list& chunks);
// Writes the index file through a new file in the same directory (created
// exclusively, never through a link, mode 0644 whatever the umask) that is
// then renamed into place, so no reader sees half an index and a planted
// link is replaced, never written through. Its time is never before that of
// a file of the recording. False when it could not be saved.
bool save_index(const std::string& recording_path, const krxi_block& main_header, const chunk_list& chunks,
                const frame_index& index);
void build_index(const std::string& recording_path, const chunk_list& chunks);
// The XREF block of the index file, and (when asked) the KRXI header copy
// before it (all zero without one).
std::unique_ptr<frame_index> load_index(const std::string& recording_path, krxi_block* header_copy = nullptr);

// Why a loaded index no longer describes the recording, or null when it
// does: its header copy is not the main file's, the recording has more
// chunk files than it covers, an entry names a chunk the recording never
// had, a file is newer than the index file, or a file does not end where
// its last indexed block does. Chunk files that are gone are no reason:
// their frames cannot be read, and the others keep their numbers.
const char* index_staleness(const chunk_list& chunks, const krxi_block& header_copy, const frame_index& index,
                            const file_identity& index_file);

// The index of a recording whose files are open: the saved one while it
// describes the recording, else a new one built and saved (also when the
// saved one holds no video frame, or when asked to); *built (when given)
// tells which. The caller serialises it per recording (the recording cache
// does).
std::unique_ptr<frame_index> obtain_index(const std::string& recording_path, const chunk_list& chunks,
                                          bool force_rebuild = false, bool* built = nullptr);

// Through the recording cache (container/recording.h): the index of the
// recording as it is now, and its number of video entries (0 when no index
// can be had).
std::unique_ptr<frame_index> get_index(const std::string& recording_path);
uint32_t count_video_frames(const std::string& recording_path);
