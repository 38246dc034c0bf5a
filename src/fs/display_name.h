// The name under which a listing shows a recording directory.
#pragma once

#include <string>

#include "vpath/strings.h"

// Display name (stem) of a recording; nothing without ".krx" or a ".".
// With the date-based naming scheme (1) the stem carries the recording's
// date and `counter`, which tells recordings of one day apart.
opt_string recording_display_name(const std::string& recording_path, int name_scheme, unsigned counter = 1);

// The longest name a directory entry may have.
constexpr size_t NAME_ROOM = 255;
// `name` when it has at most `room` bytes; else its start (cut between
// characters) followed by "~" and eight hexadecimal digits of a hash of the
// whole name, `room` bytes at most, so that long names that begin alike
// stay apart.
std::string fit_name(const std::string& name, size_t room);
