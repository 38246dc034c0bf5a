// The settings table and what is read straight from it.
#include "settings/settings_table.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// Expands to an array and its length, the two parts of a table_list. std::size refuses a plain
// pointer, so only a real array compiles here.
#define LIST(array) {array, std::size(array)}
#define NO_LIST {nullptr, 0}
// Fills two members at once, the name and the byte offset. The name is therefore the field's own
// spelling, and renaming a field in krxfs_config_t also changes the key that find_setting looks up
// and the panel's JSON carries.
#define FIELD(name) #name, offsetof(krxfs_config_t, name)

// Masks for the last member of an entry. store_settings combines those of the changed settings to
// pick the generations to raise; an entry with 0 raises none.
constexpr unsigned frames = use_bit(settings_use::frames);
constexpr unsigned listing = use_bit(settings_use::listing);

const setting_option krx_path_options[] = {
    {"--krx_dir=%s", 0, "DIR", "source directory of recordings (%NAME% is taken from the environment)"},
    {"--krx-dir=%s", 0, "DIR", "the same"},
};
const setting_option port_options[] = {
    {"--port=%s", 0, "PORT", "panel port (default 8000, on 127.0.0.1), or ADDRESS:PORT"},
};
const setting_option name_scheme_options[] = {
    {"--resolve-naming", 1, nullptr, "list recordings under a date-based name"},
};
// An option without an argument carries the value it stands for, and that value must be among the
// setting's choices, here 2, 3 or 5.
const setting_option chroma_smooth_options[] = {
    {"--cs2x2", 2, nullptr, "chroma smoothing over 2 x 2 pixels"},
    {"--cs3x3", 3, nullptr, "chroma smoothing over 3 x 3 pixels"},
    {"--cs5x5", 5, nullptr, "chroma smoothing over 5 x 5 pixels"},
};
const setting_option badpix_options[] = {
    {"--bad-pix", 1, nullptr, "repair hot and cold pixels"},
    {"--really-bad-pix", 2, nullptr, "repair hot and cold pixels, aggressively"},
};
const setting_option stripes_options[] = {
    {"--stripes", 1, nullptr, "even out vertical stripes"},
};
const setting_option dual_iso_options[] = {
    {"--dual-iso-preview", 1, nullptr, "dual-ISO frames: quick preview"},
    {"--dual-iso", 2, nullptr, "dual-ISO frames: full reconstruction"},
};
const setting_option interpolation_options[] = {
    {"--amaze-edge", 0, nullptr, "dual-ISO interpolation: edge-directed (the default)"},
    {"--mean23", 1, nullptr, "dual-ISO interpolation: mean of two or three neighbours"},
};
// The field is a negative, hdr_no_alias_map, so the option that turns the map off carries 1 and
// the one that keeps it carries 0.
const setting_option alias_map_options[] = {
    {"--no-alias-map", 1, nullptr, "dual ISO without the alias map"},
    {"--alias-map", 0, nullptr, "dual ISO with the alias map (the default)"},
};
const setting_option fps_options[] = {
    {"--fps=%f", 0, "RATE", "frame rate written into the DNG files, 0 for the recording's own"},
};
const setting_option deflicker_options[] = {
    {"--deflicker=%d", 0, "LEVEL", "deflicker: bring each frame's median to this raw level, 0 for off"},
};
const setting_option pattern_noise_options[] = {
    {"--fix-pattern-noise", 1, nullptr, "remove column and row pattern noise"},
};
// Not for the panel: its entry has position -1, which panel_order leaves out, and
// panel_conversion::none, which convert_panel_value refuses.
const setting_option read_ahead_options[] = {
    {"--read-ahead=%d", 0, "FRAMES", "frames rendered ahead for playback, e.g. 8 (default 0)"},
};
const setting_option index_dir_options[] = {
    {"--index-dir=%s", 0, "DIR", "keep index files in DIR (empty: in memory only)"},
};
const setting_option version_options[] = {
    {"--version", 1, nullptr, "print version and date, then exit"},
};

// Value 2 has no entry in name_scheme_options, though setting_accepts takes it like the other two.
const setting_choice name_scheme_choices[] = {
    {0, "File names"}, {1, "Date-based names"}, {2, "File names without extension"}};
// The values have gaps: 1 and 4 lie within the entry's range of 0 to 5 but are refused because
// they are not listed here.
const setting_choice chroma_smooth_choices[] = {{0, "Off"}, {2, "2 \u00d7 2"}, {3, "3 \u00d7 3"}, {5, "5 \u00d7 5"}};
const setting_choice badpix_choices[] = {{0, "Off"}, {1, "Repair"}, {2, "Aggressive repair"}};
const setting_choice stripes_choices[] = {{0, "Off"}, {1, "Correct"}};
const setting_choice pattern_noise_choices[] = {{0, "Off"}, {1, "Remove"}};
const setting_choice dual_iso_choices[] = {{0, "Off"}, {1, "Preview"}, {2, "Full reconstruction"}};
const setting_choice interpolation_choices[] = {{0, "AMaZE edge-directed"}, {1, "mean23"}};
// Labels run opposite to the usual sense because both settings that use them are hdr_no_ fields,
// where 1 switches the feature off.
const setting_choice on_off_choices[] = {{0, "On"}, {1, "Off"}};

using pc = panel_conversion;
using jf = json_form;
using st = setting_type;

// In field order, which is also the order of the command-line options.
const setting_def settings_entries[] = {
    {FIELD(krx_path), st::text, LIST(krx_path_options), -1, pc::none, jf::bare_int, 0, 0, NO_LIST, nullptr, 0},
    {FIELD(port), st::text, LIST(port_options), -1, pc::none, jf::bare_int, 0, 0, NO_LIST, nullptr, 0},
    {FIELD(name_scheme), st::integer, LIST(name_scheme_options), 2, pc::leading_int, jf::bare_int, 0, 2,
     LIST(name_scheme_choices), "Recording names in the mount", listing},
    {FIELD(chroma_smooth), st::integer, LIST(chroma_smooth_options), 4, pc::leading_int, jf::bare_int, 0, 5,
     LIST(chroma_smooth_choices), "Chroma smoothing", frames},
    {FIELD(badpix), st::integer, LIST(badpix_options), 3, pc::leading_int, jf::bare_int, 0, 2, LIST(badpix_choices),
     "Bad pixels", frames},
    {FIELD(stripes), st::integer, LIST(stripes_options), 5, pc::leading_int, jf::bare_int, 0, 1,
     LIST(stripes_choices), "Vertical stripes", frames},
    {FIELD(dual_iso), st::integer, LIST(dual_iso_options), 7, pc::leading_int, jf::bare_int, 0, 2,
     LIST(dual_iso_choices), "Dual ISO", frames},
    {FIELD(hdr_interpolation_method), st::integer, LIST(interpolation_options), 8, pc::leading_int, jf::bare_int, 0,
     1, LIST(interpolation_choices), "Dual-ISO interpolation", frames},
    {FIELD(hdr_no_fullres), st::integer, NO_LIST, 10, pc::leading_int, jf::bare_int, 0, 1, LIST(on_off_choices),
     "Dual-ISO full resolution", frames},
    {FIELD(hdr_no_alias_map), st::integer, LIST(alias_map_options), 9, pc::leading_int, jf::bare_int, 0, 1,
     LIST(on_off_choices), "Dual-ISO alias map", frames},
    {FIELD(fps), st::real, LIST(fps_options), 0, pc::real, jf::quoted_real, 0, 1000, NO_LIST,
     "Frame rate written into the DNG files (0: the recording's own)", frames},
    {FIELD(deflicker), st::integer, LIST(deflicker_options), 1, pc::truncated_int, jf::quoted_int, 0, 65535, NO_LIST,
     "Deflicker target level (0: off)", frames},
    {FIELD(fix_pattern_noise), st::integer, LIST(pattern_noise_options), 6, pc::leading_int, jf::bare_int, 0, 1,
     LIST(pattern_noise_choices), "Pattern noise", frames},
    {FIELD(read_ahead), st::integer, LIST(read_ahead_options), -1, pc::none, jf::bare_int, 0, 64, NO_LIST, nullptr,
     0},
    {FIELD(index_dir), st::text, LIST(index_dir_options), -1, pc::none, jf::bare_int, 0, 0, NO_LIST, nullptr, 0},
    {FIELD(show_version), st::integer, LIST(version_options), -1, pc::none, jf::bare_int, 0, 1, NO_LIST, nullptr,
     0},
};

// Places each entry at its panel_position, whatever its place in the table. Positions must be
// unique and run from 0 without a gap: a skipped one would leave a null pointer that the JSON
// builders dereference, and a repeated one would hide the earlier entry.
std::vector<const setting_def*> panel_order() {
    std::vector<const setting_def*> order;
    for (const setting_def& s : settings_entries)
        if (s.panel_position >= 0) {
            // name_scheme, at position 2, comes first and grows the list to three; slots 0 and 1
            // stay null until fps and deflicker fill them.
            if (order.size() <= size_t(s.panel_position)) order.resize(size_t(s.panel_position) + 1);
            order[size_t(s.panel_position)] = &s;
        }
    return order;
}

// Copies the bytes at the offset into a T, the counterpart of put_field; T must be the field's
// exact type, which setting_value picks from setting.type.
template <class T>
T field(const krxfs_config_t& record, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const char*>(&record) + offset, sizeof value);
    return value;
}

}  // namespace

const table_list<setting_def> settings_table = LIST(settings_entries);

// Compares names exactly, case included, and gives null for an unknown one. The result points into
// the static table, so it stays valid and needs no release.
const setting_def* find_setting(const char* name) {
    for (const setting_def& s : settings_table)
        if (std::strcmp(s.name, name) == 0) return &s;
    return nullptr;
}

const table_list<const setting_def*>& panel_settings_in_order() {
    static const std::vector<const setting_def*> order = panel_order();
    // Points into the vector's storage, so the vector has to be built first and must not change
    // afterwards. Both are made once, on the first call.
    static const table_list<const setting_def*> list = {order.data(), order.size()};
    return list;
}

// One double serves both numeric types, since it holds a 32-bit int exactly. A text setting has no
// number and gives 0.
double setting_value(const krxfs_config_t& record, const setting_def& setting) {
    switch (setting.type) {
        case setting_type::integer: return field<int>(record, setting.offset);
        case setting_type::real: return field<double>(record, setting.offset);
        case setting_type::text: break;
    }
    return 0;
}

bool setting_accepts(const setting_def& setting, double value) {
    // Infinities and NaN go first: NaN would pass the range test below, as both of its comparisons
    // are false.
    if (setting.type == setting_type::text || !std::isfinite(value)) return false;
    if (value < setting.min || value > setting.max) return false;
    // Refuses 2.5 for an integer setting, so the cast to int in store_settings loses nothing for a
    // value accepted here.
    if (setting.type == setting_type::integer && value != std::trunc(value)) return false;
    // Without choices the range alone decides, as for deflicker with 0 to 65535; with choices the
    // value must equal one of them.
    if (setting.choices.empty()) return true;
    for (const setting_choice& c : setting.choices)
        if (c.value == value) return true;
    return false;
}

std::string setting_range_text(const setting_def& setting) {
    auto number = [](double v) {
        char text[32];
        // %g drops trailing zeros, so 1000 prints as "1000", but it keeps six significant digits:
        // a bound of 1000000 would print as "1e+06".
        std::snprintf(text, sizeof text, "%g", v);
        return std::string(text);
    };
    if (setting.choices.empty()) return number(setting.min) + " to " + number(setting.max);
    std::string text;
    for (size_t i = 0; i < setting.choices.count; i++) {
        // Only the last choice is preceded by " or ": chroma_smooth gives "0, 2, 3 or 5" and
        // stripes gives "0 or 1".
        if (i > 0) text += i + 1 == setting.choices.count ? " or " : ", ";
        text += number(setting.choices.items[i].value);
    }
    return text;
}
