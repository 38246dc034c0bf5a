/*
 * Turns the fields of a web form into setting changes and stores them together. Each field is
 * looked up among the panel settings, checked for length and converted; the first that fails ends
 * the call with the reason in the error text. Changes collect in a local list and reach the live
 * settings in one call after the last field has passed.
 */
#include "webgui/settings_values.h"

#include <cstring>

namespace {

const setting_def* panel_setting_named(const std::string& name) {
    for (const setting_def* s : panel_settings_in_order())
        if (name == s->name) return s;
    return nullptr;
}

// A name or value as it may appear in a refusal: printable ASCII, cut short.
std::string shown(const std::string& text) {
    constexpr size_t longest = 40;
    std::string out;
    for (unsigned char c : text) {
        // The length is tested before the next character is added: a text of 40 comes back whole,
        // one of 41 as its first 40 and three dots.
        if (out.size() == longest) return out + "...";
        out.push_back(c >= 0x20 && c < 0x7f ? char(c) : '?');
    }
    return out;
}

bool refuse(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

}  // namespace

bool apply_settings(krxfs_config_t& settings, const std::vector<form_field>& fields, std::string* error) {
    std::vector<setting_change> changes;
    for (size_t i = 0; i < fields.size(); i++) {
        const form_field& f = fields[i];
        bool given_before = false;
        // A repeat is skipped before it is checked, so badpix=1 followed by badpix=junk still
        // stores 1.
        for (size_t j = 0; j < i && !given_before; j++) given_before = fields[j].name == f.name;
        if (given_before) continue;
        const setting_def* s = panel_setting_named(f.name);
        if (s == nullptr)
            return refuse(error, (f.name.empty() ? std::string("(no name)") : shown(f.name)) + ": no such setting");
        if (f.value.empty()) return refuse(error, f.name + ": no value given (" + setting_range_text(*s) + ")");
        if (f.value.size() > max_setting_value_length)
            return refuse(error, f.name + ": the value is too long (" + std::to_string(f.value.size()) +
                                     " characters; " + setting_range_text(*s) + ")");
        double value = 0;
        value_check check = convert_panel_value(*s, f.value.c_str(), &value);
        if (check != value_check::ok) return refuse(error, f.name + ": " + shown(f.value) + " " + refusal_reason(check, *s));
        changes.push_back({s, value});
    }
    store_settings(settings, changes.data(), changes.size());
    return true;
}
