// Telling the kernel to forget a name it looked up: a file that became a
// recording when its writer closed it is a directory now, and the kernel
// would otherwise answer from its old record (or fail with EIO when the
// type it cached changes under it) until its entry times out.
#pragma once

#include <fuse.h>

#include <string>

// From init: the mounted file system and its (absolute) mount point.
void kernel_entries_start(struct fuse* fs, const std::string& mountpoint);
// From destroy: waits for the notices in flight; none are sent afterwards.
void kernel_entries_stop();
// Has the kernel drop its entry of `virtual_path`, from a thread of its own
// (the kernel may hold the directory's lock for an operation that waits for
// this one). `wait`: return once the kernel was told, or after a second at
// most (a single-threaded mount cannot answer the look-up of the parent
// while the caller's operation waits).
void kernel_forget_entry(const std::string& virtual_path, bool wait);
