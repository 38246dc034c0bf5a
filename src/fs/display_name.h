// The name under which a listing shows a recording directory.
#pragma once

#include <string>

#include "vpath/strings.h"

// Display name (stem) of a recording; nothing without ".krx" or a ".".
// With the date-based naming scheme (1) the stem carries the recording's
// date.
opt_string recording_display_name(const std::string& recording_path, int name_scheme);
