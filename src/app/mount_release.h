// A small process beside the mounted one that releases the mount point
// (a lazy unmount) when the file system's process ends without having
// unmounted: after a fault, a kill or any other end. Without it the mount
// point stays a dead mount ("Transport endpoint is not connected") until
// someone unmounts it by hand, and a restart fails.
#pragma once

#include <string>

// Starts it for `mountpoint` (an absolute path), once, in the process
// that serves the mount.
void start_mount_release(const std::string& mountpoint);
// The mount is gone the ordinary way: the process may end without it.
void finish_mount_release();
