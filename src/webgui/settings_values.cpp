#include "webgui/settings_values.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "webgui/request_text.h"

namespace {

enum class conversion { to_double, truncated_int, leading_int };

struct setting_key {
    const char* name;
    conversion how;
    int krxfs_config_t::*int_field;
    double krxfs_config_t::*double_field;
};

// The order in which "/set_value" applies the variables.
const setting_key setting_keys[] = {
    {"fps", conversion::to_double, nullptr, &krxfs_config_t::fps},
    {"deflicker", conversion::truncated_int, &krxfs_config_t::deflicker, nullptr},
    {"name_scheme", conversion::leading_int, &krxfs_config_t::name_scheme, nullptr},
    {"badpix", conversion::leading_int, &krxfs_config_t::badpix, nullptr},
    {"chroma_smooth", conversion::leading_int, &krxfs_config_t::chroma_smooth, nullptr},
    {"stripes", conversion::leading_int, &krxfs_config_t::stripes, nullptr},
    {"fix_pattern_noise", conversion::leading_int, &krxfs_config_t::fix_pattern_noise, nullptr},
    {"dual_iso", conversion::leading_int, &krxfs_config_t::dual_iso, nullptr},
    {"hdr_interpolation_method", conversion::leading_int, &krxfs_config_t::hdr_interpolation_method, nullptr},
    {"hdr_no_alias_map", conversion::leading_int, &krxfs_config_t::hdr_no_alias_map, nullptr},
    {"hdr_no_fullres", conversion::leading_int, &krxfs_config_t::hdr_no_fullres, nullptr},
};

// A double to int without the undefined behaviour of an out-of-range cast.
int clamp_to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= double(INT_MAX)) return INT_MAX;
    if (v <= double(INT_MIN)) return INT_MIN;
    return int(v);
}

}  // namespace

double setting_to_double(const char* text) { return strtod(text, nullptr); }

int setting_to_truncated_int(const char* text) { return clamp_to_int(strtod(text, nullptr)); }

int setting_to_int(const char* text) {
    long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

std::string settings_json(const krxfs_config_t& s) {
    char body[1024];
    snprintf(body, sizeof body,
             "{\"fps\": \"%f\", \"deflicker\": \"%d\", \"name_scheme\": %d, \"badpix\": %d, \"chroma_smooth\": %d, "
             "\"stripes\": %d, \"fix_pattern_noise\": %d, \"dual_iso\": %d, \"hdr_interpolation_method\": %d, "
             "\"hdr_no_alias_map\": %d, \"hdr_no_fullres\": %d}",
             setting(s.fps), setting(s.deflicker), setting(s.name_scheme), setting(s.badpix),
             setting(s.chroma_smooth), setting(s.stripes), setting(s.fix_pattern_noise), setting(s.dual_iso),
             setting(s.hdr_interpolation_method), setting(s.hdr_no_alias_map), setting(s.hdr_no_fullres));
    return body;
}

void apply_settings(krxfs_config_t& settings, request_var_reader read_var, void* context) {
    for (const setting_key& key : setting_keys) {
        char value[panel_var_size] = {0};
        if (read_var(context, key.name, value, sizeof value) <= 0 || value[0] == '\0') continue;
        switch (key.how) {
            case conversion::to_double: set_setting(settings.*key.double_field, setting_to_double(value)); break;
            case conversion::truncated_int:
                set_setting(settings.*key.int_field, setting_to_truncated_int(value));
                break;
            case conversion::leading_int: set_setting(settings.*key.int_field, setting_to_int(value)); break;
        }
    }
}
