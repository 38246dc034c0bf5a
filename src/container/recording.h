// One recording, opened once: its files (each with its size taken once),
// its checked frame index, and for every frame the position of its VIDF
// block and the describing blocks that apply to it, so that a frame's
// headers are found without walking the index again.
//
// Handles come from one process-wide cache with its own lock. A handle is
// never changed after it was built (apart from the products it keeps for
// its readers, each made once under the handle's own lock); when the files
// of the recording change, the cache builds a new handle and the old one
// lives on for those still holding it.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "container/chunk_list.h"
#include "container/frame_headers.h"
#include "container/frame_index.h"
#include "container/krx_blocks.h"

// The describing block types of a frame, in the order of their slots.
enum describing_type { DESC_KRXI, DESC_RTCI, DESC_IDNT, DESC_RAWI, DESC_EXPO, DESC_LENS, DESC_WBAL, DESC_COUNT };

enum class frame_state : uint8_t {
    readable,       // its VIDF block was read
    chunk_missing,  // its entry names a file the recording no longer has
    unreadable,     // its VIDF block could not be read
};

struct recording_frame {
    uint64_t vidf_offset = 0;
    uint16_t chunk = 0;
    frame_state state = frame_state::unreadable;
    vidf_block vidf{};
    int32_t slot[DESC_COUNT];  // position in recording::records, -1: none before the frame
};

// Every copy of a describing block met in the index, in index order. A
// copy starts from the one before it of the same type, as the capped copy
// into one record does.
struct describing_records {
    std::vector<krxi_block> krxi;
    std::vector<rtci_block> rtci;
    std::vector<idnt_block> idnt;
    std::vector<rawi_block> rawi;
    std::vector<expo_block> expo;
    std::vector<lens_block> lens;
    std::vector<wbal_block> wbal;
};

// The audio of a recording: the records the WAV header is made from (the
// last KRXI, WAVI, RTCI and IDNT blocks met before all four were seen) and
// the positions of the AUDF payloads in stream order.
struct audio_piece {
    uint64_t stream_offset;  // position of the payload's first byte in the audio stream
    uint64_t file_offset;    // position of the payload in its chunk file
    uint32_t length;
    uint16_t chunk;
};
struct audio_layout {
    std::vector<audio_piece> pieces;  // non-empty payloads in stream order
    // Stream bytes from here on cannot be told: an AUDF entry before them
    // names a file that is gone or a block that cannot be read.
    uint64_t readable_until = UINT64_MAX;
};
struct audio_headers {
    bool has_wavi = false;
    krxi_block krxi{};
    wavi_block wavi{};
    rtci_block rtci{};
    idnt_block idnt{};
};

struct recording {
    std::string path;
    chunk_list chunks;
    bool main_header_read = false;
    krxi_block main_header{};  // the first 52 bytes of the main file
    frame_index index;
    std::vector<recording_frame> frames;  // one per video entry of the index
    // Frame names: empty when frame N is the N-th video entry; else, for
    // each name, the position in `frames` of the VIDF block whose recorded
    // number it carries (NO_FRAME for a frame that was lost before the
    // index was built).
    std::vector<uint32_t> by_name;
    static constexpr uint32_t NO_FRAME = UINT32_MAX;
    describing_records records;
    // Empty, or why this is not a readable recording (no frames, no raw
    // image description before the first one, ...).
    std::string problem;

    // What the handle was built from: every chunk file, the name after the
    // last one (which must stay absent) and the index file.
    std::vector<file_identity> chunk_identities;
    file_identity next_chunk;
    file_identity index_identity;

    uint32_t frame_count() const { return uint32_t(by_name.empty() ? frames.size() : by_name.size()); }
    // The frame of a name, or null for one that is lost or past the end.
    const recording_frame* named_frame(uint32_t n) const;
    bool readable() const { return problem.empty(); }
    const krx_file* file(uint32_t chunk) const { return chunk_file(chunks, chunk); }

    // What the kernel may keep of a generated file of this version of the
    // recording: true when the file's last open was made under the same
    // settings generation, an open that dropped the pages for it has gone
    // on to read since, and no read through an earlier open has been served
    // since; else the file gets a new ticket unless its current one is for
    // these settings. *ticket: the ticket of the file's current version.
    bool keep_pages(const std::string& file, uint64_t settings_generation, uint64_t* ticket) const;
    // A read or release through an open of `ticket` that dropped the pages:
    // the kernel has dropped them by now.
    void pages_dropped(const std::string& file, uint64_t ticket) const;
    // A read through an open of `ticket` was served: when that is not the
    // file's current ticket, its pages may be mixed.
    void pages_served(const std::string& file, uint64_t ticket) const;

    // What a layer above keeps for this version of the recording: made by
    // `make` on the first call for its slot that gets one, and released
    // with the handle. Each slot has its own lock, held while `make` runs.
    enum class kept { stripe_gains, dual_iso_gap };
    std::shared_ptr<void> kept_state(kept slot, const std::function<std::shared_ptr<void>()>& make) const;

    // Products made once for all readers of this version of the recording.
    std::optional<std::string> debug_log() const;
    const audio_headers& audio() const;
    const audio_layout& audio_pieces() const;

private:
    mutable std::mutex products_lock;
    mutable bool log_made = false, audio_made = false, pieces_made = false;
    mutable std::optional<std::string> log_text;
    mutable audio_headers audio_records;
    mutable audio_layout pieces;

    struct kept_version {
        uint64_t settings = 0;
        uint64_t ticket = 0;
        bool dropped = false;  // the pages were dropped for this ticket
        bool mixed = false;
    };
    static constexpr size_t KEPT_SLOTS = 2;
    mutable std::mutex kept_locks[KEPT_SLOTS];
    mutable std::shared_ptr<void> kept_states[KEPT_SLOTS];
    mutable std::mutex pages_lock;
    mutable std::unordered_map<std::string, kept_version> kept_versions;
};

using recording_ptr = std::shared_ptr<const recording>;

// The handle of the recording at `path` as its files are now; never null
// (a recording that cannot be opened gets a handle with a problem and no
// files). The files are compared with the handle at most once per recheck
// interval.
recording_ptr open_recording(const std::string& path);

// The describing blocks of frame N; 1 when its VIDF block and a RAWI block
// before it were found, else 0 with the lookup's messages.
int recording_frame_headers(const recording& r, uint32_t frame_number, frame_headers* out);

// The same lookup made the slow way: a walk of the index from its first
// entry up to frame N, reading every describing block on the way, without
// messages. The reference the handle's table must agree with (fuzzing, the
// benchmark of the lookup).
int walk_frame_headers(const chunk_list& chunks, const frame_index& index, uint32_t frame_number,
                       frame_headers* out);

// How long a handle is trusted without looking at its files again: 0 (the
// default) looks every time; the mounted file system uses one second, as
// the kernel's own attribute cache does.
void set_recording_recheck_interval(std::chrono::milliseconds interval);
// The next open of `path` looks at its files again (a client has just
// finished writing them).
void forget_recording(const std::string& path);
// Drops every cached handle (shutdown, and tests that rewrite files).
void release_recordings();
// Number of cached handles (for tests).
size_t cached_recording_count();

// A handle built anew with a new index, in place of `stale` (a handle whose
// blocks are no longer where its index says); the handle another thread
// built meanwhile when there is one.
recording_ptr open_recording_anew(const std::string& path, const recording_ptr& stale);

// True when the block at the frame's place is still the VIDF block the
// handle read there (type, size, timestamp and recorded number).
bool frame_block_unchanged(const recording& r, const frame_headers& headers);

// Builds a handle without the cache (the cache's builder; also for tests);
// `new_index`: the index is built anew, whatever is saved.
std::shared_ptr<recording> build_recording(const std::string& path, bool new_index = false);
// True when the files of the recording are still those the handle was
// built from.
bool recording_unchanged(const recording& r);
