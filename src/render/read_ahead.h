// Rendering ahead of readers that open the frames of a recording in order:
// when a reader opens frame N after frame N - 1, the next frames are
// rendered on a pool of worker threads into ordinary frame-cache records,
// so that its next opens find them ready. A reader that opens a frame
// elsewhere gives up the work still queued for its old place and gets the
// frames around the new one rendered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Starts the workers (none for depth 0) and lets the frame cache hold
// `depth` more records. Called in the process that serves the file system
// (after it daemonized). `threads` 0: one per frame of depth, at most one
// per core.
void read_ahead_start(unsigned depth, unsigned threads = 0);
// Drops the queued work, waits for the renders under way and joins the
// workers; before the caches they use are released.
void read_ahead_stop();
// The depth in effect: 0 while stopped.
unsigned read_ahead_depth();

// An open of frame file `path` of the recording file `recording` by
// `reader` (the requesting thread). `render_ahead` false: the reader is
// served from the kernel's cache; its place is followed, but nothing is
// rendered for it.
void read_ahead_note_open(const std::string& path, const std::string& recording, uint64_t reader,
                          bool render_ahead);

struct read_ahead_counts {
    size_t queued = 0;      // jobs waiting
    unsigned busy = 0;      // workers rendering
    uint64_t rendered = 0;  // frames rendered ahead so far
    uint64_t cancelled = 0; // jobs dropped before they ran
};
read_ahead_counts read_ahead_state();
// Waits until nothing is queued or rendering; false after `timeout_ms`.
bool read_ahead_wait_idle(int timeout_ms);
