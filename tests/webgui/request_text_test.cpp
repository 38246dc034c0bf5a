// The panel's text helpers: request path cleaning, request variables,
// escaping, the settings conversions and the page template.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings/build_info.h"
#include "webgui/panel.h"
#include "webgui/panel_pages.h"
#include "webgui/request_text.h"
#include "webgui/settings_values.h"

namespace {

// Most checks run a table of literal inputs and expected results through one helper and put the
// input in the failure message, so a new case is usually one more row. The helpers are called
// directly, without a running server, and no test depends on what another one did. Outputs that a
// helper must overwrite start with junk, so one left untouched shows up. Rows that expect a
// refusal have a null clean path, which must not be compared.
struct uri_case {
    const char* raw;
    uri_check result;
    const char* clean;  // for uri_check::clean
};

// The rows fix that escapes are decoded before the path is split: %2f separates segments and %2e
// counts as a dot. A backslash separates too, so /a\..\b is refused. A ".." segment is refused
// even where it would stay below the root, as in /sub/.., while names that only contain dots, such
// as clip..KRX or "...", pass. A decoded NUL counts as an escape; a broken percent sequence or a
// missing leading slash is malformed.
const uri_case uri_cases[] = {
    {"/", uri_check::clean, "/"},
    {"/A.KRX", uri_check::clean, "/A.KRX"},
    {"/sub/", uri_check::clean, "/sub/"},
    {"/sub//deeper///x", uri_check::clean, "/sub/deeper/x"},
    {"//", uri_check::clean, "/"},
    {"/a/./b/.", uri_check::clean, "/a/b/"},
    {"/a%2fb", uri_check::clean, "/a/b"},
    {"/a%2F%2Fb", uri_check::clean, "/a/b"},
    {"/My%20Clip.KRX", uri_check::clean, "/My Clip.KRX"},
    {"/a+b", uri_check::clean, "/a+b"},  // "+" is a space only in forms
    {"/clip..KRX", uri_check::clean, "/clip..KRX"},
    {"/...", uri_check::clean, "/..."},
    {"/%2e", uri_check::clean, "/"},
    {"/%2e%2e", uri_check::escapes, nullptr},
    {"/%2E%2E/etc/passwd", uri_check::escapes, nullptr},
    {"/.%2e/x", uri_check::escapes, nullptr},
    {"/a%2f..%2f..%2fetc", uri_check::escapes, nullptr},
    {"/a\\..\\b", uri_check::escapes, nullptr},
    {"/a%5c..%5cb", uri_check::escapes, nullptr},
    {"/sub/..", uri_check::escapes, nullptr},
    {"/x%00y", uri_check::escapes, nullptr},
    {"/A.KRX%00/../../etc", uri_check::escapes, nullptr},
    {"", uri_check::malformed, nullptr},
    {"x/y", uri_check::malformed, nullptr},
    {"/bad%zz", uri_check::malformed, nullptr},
    {"/cut%4", uri_check::malformed, nullptr},
    {"/cut%", uri_check::malformed, nullptr},
};

TEST(clean_request_uri, decodes_cleans_and_refuses_escapes) {
    for (const uri_case& c : uri_cases) {
        // A helper that appended to the string, or left it alone on success, would be caught by
        // this old content.
        std::string out = "stale";
        EXPECT_EQ(clean_request_uri(c.raw, strlen(c.raw), &out), c.result) << c.raw;
        // Comparing a std::string with a null pointer is undefined, so refused rows stop at the
        // result code.
        if (c.result == uri_check::clean) {
            EXPECT_EQ(out, c.clean) << c.raw;
        }
    }
}

TEST(clean_request_uri, never_yields_a_parent_segment) {
    // Every clean result is "/"-rooted with no "." or ".." segment.
    const char* inputs[] = {"/%2e%2e%2f", "/%2e/%2e%2e", "/a/%2e%2e%5c", "/.../..../", "/%2e%2e%2e"};
    for (const char* raw : inputs) {
        std::string out;
        // Refusing an input is also acceptable here; the rule concerns only paths that were
        // accepted.
        if (clean_request_uri(raw, strlen(raw), &out) != uri_check::clean) continue;
        EXPECT_EQ(out[0], '/');
        // Both slashes belong to the search, so legal names such as "..." and "...." do not match.
        EXPECT_EQ(out.find("/../"), std::string::npos) << raw;
        EXPECT_EQ(out.find("/./"), std::string::npos) << raw;
    }
}

struct var_case {
    const char* query;
    const char* body;
    const char* name;
    // The decoded length is expected, so a%20b+c gives 5. 0 means present but empty, and -1 means
    // absent.
    int length;
    const char* value;
};

// This must stand above var_cases: the table stores the c_str() pointer, and objects in one file
// are initialised from top to bottom.
const std::string long_value = "badpix=" + std::string(120, '7');

// A name found in the query string settles the result even when its value is empty; the body
// counts only if the query lacks the name. Names must match whole, so xbadpix does not answer for
// badpix.
const var_case var_cases[] = {
    {"fps=23.976&badpix=2", "", "badpix", 1, "2"},
    {"fps=23.976&badpix=2", "", "fps", 6, "23.976"},
    {"badpix=1", "badpix=2", "badpix", 1, "1"},  // the query string first
    {"fps=25", "badpix=2", "badpix", 1, "2"},    // then the form body
    {"", "", "badpix", -1, ""},
    {"badpix=", "badpix=2", "badpix", 0, ""},  // present but empty
    {"name=a%20b+c", "", "name", 5, "a b c"},
    {"x=%00zz", "", "x", 0, ""},  // a decoded NUL ends the value
    {"xbadpix=3", "", "badpix", -1, ""},
    {long_value.c_str(), "", "badpix", -1, ""},  // too long for the buffer: absent
};

TEST(get_request_var, query_first_then_body_in_a_small_buffer) {
    for (const var_case& c : var_cases) {
        char buf[panel_var_size];
        // With no zero byte in the buffer beforehand, the comparison below also proves that the
        // helper terminates it, including for absent variables, which must leave an empty string.
        memset(buf, 'x', sizeof buf);
        int n = get_request_var(c.query, strlen(c.query), c.body, strlen(c.body), c.name, buf, sizeof buf);
        EXPECT_EQ(n, c.length) << c.query << " | " << c.body << " | " << c.name;
        EXPECT_STREQ(buf, c.value) << c.query << " | " << c.body;
    }
}

TEST(html_escaping, replaces_markup_characters_and_stops_at_nul) {
    std::string out;
    // The literal has seven characters, so a size of 8 takes in its terminating NUL, which must
    // not reach the output.
    append_html_escaped(out, "<b>&\"'x", 8);
    EXPECT_EQ(out, "&lt;b&gt;&amp;&quot;&#39;x");
    // The helper appends, so the string has to be emptied between checks.
    out.clear();
    // If the helper read the whole field, the "<" after the NUL would show up as &lt;.
    const char field[8] = {'a', 'b', '\0', '<', 'z', 'z', 'z', 'z'};
    append_html_escaped(out, field, sizeof field);
    EXPECT_EQ(out, "ab");
    out.clear();
    const char full[4] = {'a', 'b', 'c', 'd'};  // unterminated fixed field
    append_html_escaped(out, full, sizeof full);
    EXPECT_EQ(out, "abcd");
}

TEST(percent_encoding, keeps_only_unreserved_characters) {
    std::string out;
    // With false a slash is encoded like other reserved characters, which suits a single name;
    // with true it stays as a path separator.
    append_percent_encoded(out, "a:b c?#%/\"<>.KRX", false);
    EXPECT_EQ(out, "a%3Ab%20c%3F%23%25%2F%22%3C%3E.KRX");
    out.clear();
    append_percent_encoded(out, "/sub dir/A.KRX", true);
    EXPECT_EQ(out, "/sub%20dir/A.KRX");
    out.clear();
    // Bytes outside ASCII and control bytes become two upper-case hex digits each, whether char is
    // signed or not.
    append_percent_encoded(out, std::string("\xff\x01", 2), true);
    EXPECT_EQ(out, "%FF%01");
}

TEST(last_path_component, after_either_separator) {
    EXPECT_EQ(last_path_component("/a/b/C.KRX"), "C.KRX");
    EXPECT_EQ(last_path_component("/a\\D.KRX"), "D.KRX");
    EXPECT_EQ(last_path_component("E.KRX"), "E.KRX");
    EXPECT_EQ(last_path_component("/dir/"), "");
}

struct conversion_case {
    const char* text;
    double as_double;
    int truncated;
    int leading;
};

// The row 1e3 tells the two integer readings apart: one goes through the double and gives 1000,
// the other stops at the "e" and gives 1. Values out of range end at the nearest int limit. The
// lower limit is written as a subtraction because 2147483648 does not fit an int.
const conversion_case conversion_cases[] = {
    {"23.976", 23.976, 23, 23},
    {"2999.9", 2999.9, 2999, 2999},
    {"-2.5", -2.5, -2, -2},
    {"abc", 0.0, 0, 0},
    {"12abc", 12.0, 12, 12},
    {" 7", 7.0, 7, 7},
    {"1e3", 1000.0, 1000, 1},
    {"99999999999", 99999999999.0, 2147483647, 2147483647},
    {"-99999999999", -99999999999.0, -2147483647 - 1, -2147483647 - 1},
};

TEST(settings_conversions, follow_the_number_forms_without_validating) {
    for (const conversion_case& c : conversion_cases) {
        EXPECT_DOUBLE_EQ(setting_to_double(c.text), c.as_double) << c.text;
        EXPECT_EQ(setting_to_truncated_int(c.text), c.truncated) << c.text;
        EXPECT_EQ(setting_to_int(c.text), c.leading) << c.text;
    }
    // NaN cannot be a table row, since it equals nothing, not even itself. Casting NaN or an
    // out-of-range double to int is undefined in C++, so the helper has to settle these results
    // itself.
    EXPECT_EQ(setting_to_truncated_int("nan"), 0);
    EXPECT_EQ(setting_to_truncated_int("1e300"), 2147483647);
}

TEST(settings_json, reports_every_setting_in_its_form) {
    krxfs_config_t s;
    memset(&s, 0, sizeof s);
    EXPECT_EQ(settings_json(s),
              "{\"fps\": \"0.000000\", \"deflicker\": \"0\", \"name_scheme\": 0, \"badpix\": 0, "
              "\"chroma_smooth\": 0, \"stripes\": 0, \"fix_pattern_noise\": 0, \"dual_iso\": 0, "
              "\"hdr_interpolation_method\": 0, \"hdr_no_alias_map\": 0, \"hdr_no_fullres\": 0}");
    // Different values in every field make two swapped settings visible, which the all-zero check
    // above cannot do. fps and deflicker are quoted strings in the JSON, the others bare numbers.
    s.fps = 23.976;
    s.deflicker = 3000;
    s.name_scheme = 1;
    s.badpix = 2;
    s.chroma_smooth = 3;
    s.stripes = 4;
    s.fix_pattern_noise = 5;
    s.dual_iso = 6;
    s.hdr_interpolation_method = 7;
    s.hdr_no_alias_map = 8;
    s.hdr_no_fullres = 9;
    EXPECT_EQ(settings_json(s),
              "{\"fps\": \"23.976000\", \"deflicker\": \"3000\", \"name_scheme\": 1, \"badpix\": 2, "
              "\"chroma_smooth\": 3, \"stripes\": 4, \"fix_pattern_noise\": 5, \"dual_iso\": 6, "
              "\"hdr_interpolation_method\": 7, \"hdr_no_alias_map\": 8, \"hdr_no_fullres\": 9}");
}

TEST(page_template, fills_six_markers_in_order) {
    // The markers take the path, the source directory, the path again, the table, the version and
    // the build date. The first three are escaped, while the table goes in as ready markup. "%%"
    // becomes "%", "%d" stays as it is, and a seventh "%s" becomes empty.
    const std::string tmpl = "<title>%s</title>[%s][%s]%s v%s d%s 100%% %d %s|";
    EXPECT_EQ(fill_page_template(tmpl, "/a<b>/", "/src&dir", "<table></table>"),
              std::string("<title>/a&lt;b&gt;/</title>[/src&amp;dir][/a&lt;b&gt;/]<table></table> v") + krxfs_version() +
                  " d" + krxfs_build_date() + " 100% %d |");
}

TEST(listening_address, loopback_unless_an_address_is_given) {
    struct {
        const char* port;
        const char* address;
    } cases[] = {
        {nullptr, "127.0.0.1:8000"},        {"", "127.0.0.1:8000"},
        {"8000", "127.0.0.1:8000"},         {"9123", "127.0.0.1:9123"},
        {"0.0.0.0:8000", "0.0.0.0:8000"},   {"192.0.2.5:80", "192.0.2.5:80"},
        {"[::1]:8000", "[::1]:8000"},
    };
    for (const auto& c : cases) {
        char buf[64];
        EXPECT_STREQ(panel_listening_address(c.port, buf, sizeof buf), c.address) << (c.port ? c.port : "(null)");
    }
}

}  // namespace
