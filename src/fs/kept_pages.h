// Whether the kernel may keep the pages it cached of a generated file when
// the file is opened again. It may when the file's bytes cannot have
// changed since its last open: the same version of the recording (the
// recording's handle, which keeps the version of each of its files) and the
// same generation of the settings the file depends on, and no read through
// an earlier open served since. Otherwise the open drops them.
//
// The kernel keeps one set of pages per file for all its opens. While an
// open of an earlier version is still open, a new open reads past the pages
// (direct I/O), so that neither of them is served bytes of the other.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "container/recording.h"
#include "settings/krxfs_config.h"
#include "vpath/paths.h"

// One open of a generated file, from open to release.
struct page_ticket {
    std::string path;       // the virtual path
    std::string recording;  // its recording file
    uint64_t number = 0;    // the version of the file it reads
    recording_ptr source;   // the handle that keeps the file's version
    // The open dropped the kernel's pages; once it reads or is released,
    // the kernel has done so.
    bool drops = false;
    std::atomic<bool> drop_noted{false};
    // A later open of the path reads another version: this one's reads may
    // leave bytes in the kernel's pages that the next open must drop.
    std::atomic<bool> superseded{false};
};
using page_ticket_ptr = std::shared_ptr<page_ticket>;

struct page_decision {
    bool keep_cache = false;
    bool direct_io = false;
    page_ticket_ptr ticket;  // null for real files
};

// At open of `path`, whose reads use `source` and render with `settings`.
page_decision open_pages(const std::string& path, const resolved_path& where, const recording_ptr& source,
                         const settings_snapshot& settings);
// At every read through an open of a generated file.
void note_pages_served(page_ticket& ticket);
// At release.
void close_pages(const page_ticket_ptr& ticket);
// Opens of generated files not released yet (for tests).
size_t open_page_tickets();
