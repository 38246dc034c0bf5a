// The two settings endpoints: "/get_value" reports the live settings as
// JSON, "/set_value" stores the request variables that are present.
#pragma once

#include <string>

#include "settings/krxfs_config.h"

// The "/get_value" body for the current values of `settings`.
std::string settings_json(const krxfs_config_t& settings);

// Reads one request variable into a buffer of panel_var_size bytes; returns
// its length, or a negative number when it is absent.
using request_var_reader = int (*)(void* context, const char* name, char* buf, size_t buf_size);

// Applies every non-empty variable of the settings table, in table order.
void apply_settings(krxfs_config_t& settings, request_var_reader read_var, void* context);

// The conversions of "/set_value": no validation, text that is not a number
// gives 0; values beyond the int range are clamped.
double setting_to_double(const char* text);
int setting_to_int(const char* text);          // leading integer
int setting_to_truncated_int(const char* text);  // decimal number, truncated toward zero
