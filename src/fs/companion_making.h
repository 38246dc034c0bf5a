// Entries stored directly in a recording directory go to its companion
// directory, which the first of them brings into being.
#pragma once

#include <string>

#include "vpath/paths.h"

// Makes the companion directory for a new entry `where` directly in it, with
// the mode of the directory that holds the recording. `made` gets the
// directory when this call made it, so that a failed operation can take it
// back. 0 or -errno.
int make_companion_for(const resolved_path& where, std::string* made);
// Takes back what make_companion_for made and answers `error`.
int undo_companion(const std::string& made, int error);
