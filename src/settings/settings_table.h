// The one table of settings. Per setting: its field in krxfs_config_t, its
// command-line spellings with their help lines, its panel key, conversion,
// range and JSON form, the label and choices of the panel's form, and what
// it changes. The option table, the help text, the manual page,
// "/get_value", "/set_value" and the panel's settings form are all made
// from it.
#pragma once

#include <cstddef>
#include <string>

#include "settings/krxfs_config.h"

template <class T>
struct table_list {
    const T* items;
    size_t count;
    const T* begin() const { return items; }
    const T* end() const { return items + count; }
    bool empty() const { return count == 0; }
};

enum class setting_type { text, integer, real };

// How "/set_value" turns a request value into a number.
enum class panel_conversion {
    none,           // not settable through the panel
    real,           // decimal number
    truncated_int,  // decimal number, truncated toward zero
    leading_int,    // leading integer
};

// How "/get_value" shows the value.
enum class json_form { quoted_real, quoted_int, bare_int };

// One command-line spelling. The spelling is the option as the help shows
// it; one with "=%" takes a value, one without is a switch that stores
// `value`. Every spelling is also accepted as an -o option without its
// leading dashes.
struct setting_option {
    const char* spelling;
    int value;
    const char* argument;  // the value's name in the described help; null for a switch
    const char* help;
};

struct setting_choice {
    int value;
    const char* label;
};

struct setting_def {
    const char* name;  // the field's name, also the panel key
    size_t offset;     // of the field in krxfs_config_t
    setting_type type;
    table_list<setting_option> options;
    int panel_position;  // place in "/get_value" and "/set_value"; -1: not in the panel
    panel_conversion conversion;
    json_form json;
    double min, max;                     // accepted range
    table_list<setting_choice> choices;  // when not empty, the only values accepted
    const char* label;                   // in the panel's form
    unsigned uses;                       // bit mask of settings_use
};

constexpr unsigned use_bit(settings_use use) { return 1u << int(use); }

extern const table_list<setting_def> settings_table;

// The entry of a field or panel key; null when there is none.
const setting_def* find_setting(const char* name);
// The panel's settings, in the order of "/get_value" and "/set_value".
const table_list<const setting_def*>& panel_settings_in_order();

// The value of a numeric setting of a record, as a double.
double setting_value(const krxfs_config_t& record, const setting_def& setting);
// True when the value is one the setting accepts.
bool setting_accepts(const setting_def& setting, double value);
// "0 to 65535", or the choices as "0, 2, 3 or 5".
std::string setting_range_text(const setting_def& setting);

struct setting_change {
    const setting_def* setting;
    double value;  // already checked with setting_accepts
};

// Stores the numeric changes into the record at once, under the lock that
// snapshots take, and moves the generations of what changed value.
void store_settings(krxfs_config_t& record, const setting_change* changes, size_t count);
// One change by field name; false for an unknown name or a refused value.
bool store_setting(const char* name, double value, krxfs_config_t& record = krxfs_config);
