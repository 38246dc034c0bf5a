// The process-wide settings record. Filled from the command line before any
// other thread exists; afterwards the web panel changes the processing
// settings while renders and listings read them. Both go through the
// settings lock: a reader takes one snapshot at its start, a change of
// several settings lands all at once.
#pragma once

#include <atomic>
#include <cstdint>

struct krxfs_config_t {
    char* krx_path;  // source directory of recordings (owned, malloc'd)
    char* port;      // web panel port or address; null/empty = "8000"
    int name_scheme;
    int chroma_smooth;
    int badpix;
    int stripes;
    int dual_iso;
    int hdr_interpolation_method;
    int hdr_no_fullres;
    int hdr_no_alias_map;
    double fps;
    int deflicker;
    int fix_pattern_noise;
    int read_ahead;  // frames rendered ahead of an in-order reader; -1 until settled
    char* index_dir;  // where index files go: null beside each recording, "" nowhere (kept in memory)
    int show_version;
};

extern krxfs_config_t krxfs_config;

// Set to 1 at shutdown to make the panel thread leave its loop.
extern std::atomic<int> panel_stop;

// What a group of outputs depends on: the contents of frame files, or the
// names a listing shows.
enum class settings_use { frames, listing };
constexpr int settings_use_count = 2;

// A consistent copy of the settings with the generations it was taken at.
// krx_path and port point into the record; they do not change after
// start-up.
struct settings_snapshot {
    krxfs_config_t values;
    uint64_t generation[settings_use_count];

    // False only when no setting that `use` depends on has changed between
    // the two snapshots.
    bool differs_for(const settings_snapshot& other, settings_use use) const {
        return generation[int(use)] != other.generation[int(use)];
    }
};

settings_snapshot take_settings_snapshot(const krxfs_config_t& record = krxfs_config);

// The current generation of the settings `use` depends on, without the
// lock: it grows whenever one of them changes value. An output made from a
// snapshot whose generation is still current was made with the current
// settings.
uint64_t settings_generation(settings_use use);
