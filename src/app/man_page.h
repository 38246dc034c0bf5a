// The manual page krxfs(1), in the man macros, made from the settings table
// like the help text.
#pragma once

#include <string>

std::string krxfs_man_page();
