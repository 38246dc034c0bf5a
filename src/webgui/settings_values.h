// The two settings endpoints: "/get_value" reports the live settings as
// JSON, "/set_value" stores the request variables that are present.
#pragma once

#include <string>

#include "settings/setting_values.h"

// Reads one request variable into a buffer of panel_var_size bytes; returns
// its length, or a negative number when it is absent.
using request_var_reader = int (*)(void* context, const char* name, char* buf, size_t buf_size);

// Reads every panel setting's variable; the non-empty ones are converted
// and checked, then all stored at once. A value that is refused stores
// nothing: false, with a short text naming the setting and its range.
bool apply_settings(krxfs_config_t& settings, request_var_reader read_var, void* context, std::string* error);
