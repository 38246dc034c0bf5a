// The process-wide settings record. Filled from the command line before any
// other thread exists; afterwards the web panel changes the integer fields
// and fps while renders read them. There is no lock: each field is read and
// written whole, through the relaxed atomic accessors below.
#pragma once

#include <atomic>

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
    int show_version;
};

extern krxfs_config_t krxfs_config;

// Set to 1 at shutdown to make the panel thread leave its loop.
extern std::atomic<int> panel_stop;

// Whole-field reads and writes of settings shared with the panel thread.
inline int setting(const int& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
inline void set_setting(int& field, int value) { __atomic_store_n(&field, value, __ATOMIC_RELAXED); }
inline double setting(const double& field) {
    double v;
    __atomic_load(&field, &v, __ATOMIC_RELAXED);
    return v;
}
inline void set_setting(double& field, double value) { __atomic_store(&field, &value, __ATOMIC_RELAXED); }
