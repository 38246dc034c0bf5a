// Whether a path, with every link on the way followed, lies in the source
// directory: the one comparison of canonical paths that the namespace, the
// real-file operations and the container's file opening share.
#pragma once

#include <string>

#include "vpath/strings.h"

// The canonical form of an existing path (realpath), or nothing with errno set.
opt_string canonical_path(const std::string& path);

// The canonical form of the source directory `root`. The answer is kept for
// the same root text while that directory's identity (device and inode) is
// unchanged, so operations do not resolve the root every time.
opt_string canonical_root(const std::string& root);

// True when the canonical path `resolved` is the canonical `root` or lies
// below it.
bool canonical_below(const std::string& root, const std::string& resolved);
