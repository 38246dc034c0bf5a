// The two settings endpoints: "/get_value" reports the live settings as
// JSON, "/set_value" stores the request variables that are present.
#pragma once

#include <string>
#include <vector>

#include "settings/setting_values.h"
#include "webgui/request_text.h"

// Longest value a setting takes, in characters.
constexpr size_t max_setting_value_length = 32;

// Checks every field of a "/set_value" request (the query's first, then
// the body's; a name given again later is ignored): each must name a panel
// setting and hold a value it accepts. All are then stored at once. A
// request with any refused field stores nothing: false, with a short text
// naming the field and why ("badpix: 1.5 is not a whole number (0, 1 or 2)").
bool apply_settings(krxfs_config_t& settings, const std::vector<form_field>& fields, std::string* error);
