// Setting values as text: the conversions of the command line and of the
// panel, the messages for refused values, and the panel's JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/settings_table.h"

enum class value_check { ok, not_a_number, not_whole, out_of_range };

// The panel's conversions: the whole text is a number of the setting's
// form (a decimal number for a real setting and for one that is truncated
// toward zero, an integer for the others); then the range check.
value_check convert_panel_value(const setting_def& setting, const char* text, double* value);
// The command line's: the whole text is a number of the setting's type.
value_check convert_option_value(const setting_def& setting, const char* text, double* value);
// Why a value is refused: "is out of range (0 to 65535)", "is not a
// number (0 to 65535)" or "is not a whole number (0, 1 or 2)".
std::string refusal_reason(value_check check, const setting_def& setting);

// The number forms of "/set_value". Values beyond the int range are
// clamped; text without a number gives 0.
double setting_to_double(const char* text);
int setting_to_int(const char* text);            // leading integer
int setting_to_truncated_int(const char* text);  // decimal number, truncated toward zero

// Appends `text`, up to max_len bytes or its end, as a JSON string: quotes
// and backslashes escaped, control bytes and bytes past ASCII (text read
// from a recording may hold any) as \u00XX.
void append_json_string(std::string& out, const char* text, size_t max_len = SIZE_MAX);
void append_json_string(std::string& out, const std::string& text);

// The "/get_value" body for a snapshot's values.
std::string settings_json(const krxfs_config_t& values);
// The panel's settings form: per panel setting, in panel order, its key,
// label, and either its choices or its range.
std::string settings_form_json();
