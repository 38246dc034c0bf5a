/*
 * Turns the text of a setting into a checked number, and settings into the JSON the panel reads.
 * The panel and the command line each have their own parser; text that parses goes on to
 * checked(), which leaves the decision to setting_accepts. The setting_to_ functions are laxer:
 * they take a leading number and ignore what follows it. Both JSON builders walk
 * panel_settings_in_order, so values and form list the same settings in the same order.
 */
#include "settings/setting_values.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// A double to int without the undefined behaviour of an out-of-range cast.
int clamp_to_int(double v) {
    // NaN compares false with both bounds, so without this test it would reach the cast.
    if (std::isnan(v)) return 0;
    if (v >= double(INT_MAX)) return INT_MAX;
    if (v <= double(INT_MIN)) return INT_MIN;
    return int(v);
}

int clamp_to_int(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

// Writes *out only when the value is accepted; after a refusal the caller's variable keeps what it
// held.
value_check checked(const setting_def& setting, double value, double* out) {
    if (!setting_accepts(setting, value)) return value_check::out_of_range;
    *out = value;
    return value_check::ok;
}

std::string number_text(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

}  // namespace

double setting_to_double(const char* text) { return std::strtod(text, nullptr); }

int setting_to_truncated_int(const char* text) { return clamp_to_int(std::strtod(text, nullptr)); }

// strtoll itself stops at the long long limits on overflow, and the clamp then brings the result
// into int range.
int setting_to_int(const char* text) { return clamp_to_int(std::strtoll(text, nullptr, 10)); }

void append_json_string(std::string& out, const char* text, size_t max_len) {
    out += '"';
    for (size_t i = 0; i < max_len && text[i] != '\0'; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    out += '"';
}
void append_json_string(std::string& out, const std::string& text) {
    append_json_string(out, text.c_str(), text.size());
}

value_check convert_panel_value(const setting_def& setting, const char* text, double* value) {
    if (setting.conversion == panel_conversion::none) return value_check::out_of_range;
    char* end = nullptr;
    errno = 0;
    // Integer settings are parsed as a decimal first too, so that "1.5" can be refused as not
    // whole and "abc" as not a number.
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0') return value_check::not_a_number;
    switch (setting.conversion) {
        case panel_conversion::real: return checked(setting, v, value);
        // The range check sees the truncated value: "12.9" is checked and stored as 12.
        case panel_conversion::truncated_int: return checked(setting, setting_to_truncated_int(text), value);
        default: break;
    }
    // An integer setting takes digits only: "1.5" or "1e0" is no choice of it.
    std::strtoll(text, &end, 10);
    // For "1e0" strtoll stops at the "e" while v is a finite 1, hence not_whole; "inf" also stops
    // early but is not finite, hence not_a_number.
    if (*end != '\0') return std::isfinite(v) ? value_check::not_whole : value_check::not_a_number;
    return checked(setting, setting_to_int(text), value);
}

value_check convert_option_value(const setting_def& setting, const char* text, double* value) {
    char* end = nullptr;
    // strtoll reports overflow through errno but never clears it, so an older ERANGE would spoil a
    // good number.
    errno = 0;
    double v = 0;
    if (setting.type == setting_type::integer) {
        long long n = std::strtoll(text, &end, 10);
        // An overflowing integer becomes an infinity, which setting_accepts refuses, so the user
        // reads "out of range" and not a clamped value.
        v = errno == ERANGE ? (n < 0 ? -HUGE_VAL : HUGE_VAL) : double(n);
    } else if (setting.type == setting_type::real) {
        v = std::strtod(text, &end);
    }
    // For a text setting neither branch ran and end is still null, so it is refused here.
    if (end == nullptr || end == text || *end != '\0') return value_check::not_a_number;
    return checked(setting, v, value);
}

// Any check other than the two named reads as out of range, so call it only for a refusal.
std::string refusal_reason(value_check check, const setting_def& setting) {
    const char* why = check == value_check::not_a_number ? "is not a number ("
                      : check == value_check::not_whole  ? "is not a whole number ("
                                                         : "is out of range (";
    return why + setting_range_text(setting) + ")";
}

std::string settings_json(const krxfs_config_t& values) {
    std::string body = "{";
    for (const setting_def* s : panel_settings_in_order()) {
        if (body.size() > 1) body += ", ";
        append_json_string(body, s->name);
        body += ": ";
        const double v = setting_value(values, *s);
        // With fps 25, deflicker 3072 and stripes 1, the three forms give "25.000000", "3072" in
        // quotes and a bare 1.
        switch (s->json) {
            case json_form::quoted_real: body += "\"" + number_text("%f", v) + "\""; break;
            case json_form::quoted_int: body += "\"" + number_text("%.0f", v) + "\""; break;
            case json_form::bare_int: body += number_text("%.0f", v); break;
        }
    }
    return body + "}";
}

std::string settings_form_json() {
    std::string form = "[";
    for (const setting_def* s : panel_settings_in_order()) {
        if (form.size() > 1) form += ", ";
        form += "{\"name\": ";
        append_json_string(form, s->name);
        form += ", \"label\": ";
        append_json_string(form, s->label);
        // A setting with choices sends them as [value, label] pairs; one without sends its range
        // and a step, where "any" allows fractions.
        if (s->choices.empty()) {
            form += ", \"min\": " + number_text("%g", s->min) + ", \"max\": " + number_text("%g", s->max);
            form += s->type == setting_type::real ? ", \"step\": \"any\"" : ", \"step\": 1";
        } else {
            form += ", \"choices\": [";
            for (size_t i = 0; i < s->choices.count; i++) {
                if (i > 0) form += ", ";
                form += "[" + std::to_string(s->choices.items[i].value) + ", ";
                append_json_string(form, s->choices.items[i].label);
                form += "]";
            }
            form += "]";
        }
        form += "}";
    }
    return form + "]";
}
