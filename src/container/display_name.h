// The names under which a listing shows a recording directory and its
// frame files. The mount lists by them and the panel's viewer asks the frame
// cache by them, so that a frame viewed and a frame read are one record.
#pragma once

#include <cstdint>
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

// The name of frame `number`: "<stem>_NNNNNN.dng" (six digits at least).
std::string frame_file_name(const std::string& stem, uint32_t number);

// The stem the listing uses for the recording, with the settings as they
// are now, short enough for every name made from it to fit a directory
// entry.
std::string listing_stem(const std::string& recording_path);

// The virtual path of frame `number` as a listing shows it: in the
// directory a listing last showed the recording as under the naming scheme
// in force, else in `recording_dir` (the recording's own virtual path).
std::string listed_frame_path(const std::string& recording_path, const std::string& recording_dir, uint32_t number);
