// Fuzz target for the panel's request parsing: the input is split at its
// first two newlines into a request path, a query string and a form body.
// The path goes through the cleaning check, the variables through the
// settings parser; the invariants that keep requests inside the source
// directory and pages well-formed are checked on every result.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/krxfs_config.h"
#include "webgui/panel_pages.h"
#include "webgui/request_text.h"
#include "webgui/settings_values.h"

namespace {

void require(bool ok) {
    if (!ok) abort();
}

bool has_parent_segment(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (end - start == 2 && path.compare(start, 2, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// The variables as the panel's other requests read them.
void check_var(const std::string& query, const std::string& body, const char* name) {
    char buf[panel_var_size];
    int n = get_request_var(query.data(), query.size(), body.data(), body.size(), name, buf, sizeof buf);
    require(n < int(sizeof buf));
    require(n < 0 ? buf[0] == '\0' : size_t(n) == strlen(buf));
}

void check_path(const std::string& raw) {
    std::string clean;
    if (clean_request_uri(raw.data(), raw.size(), &clean) != uri_check::clean) return;
    require(!clean.empty() && clean[0] == '/');
    require(clean.find('\0') == std::string::npos);
    require(clean.find("//") == std::string::npos);
    require(!has_parent_segment(clean));
    require(clean.find("/./") == std::string::npos);

    // A link built from the clean path leads back to the same path.
    std::string link;
    append_percent_encoded(link, clean, true);
    std::string again;
    require(clean_request_uri(link.data(), link.size(), &again) == uri_check::clean);
    require(again == clean);

    std::string shown;
    append_html_escaped(shown, clean);
    require(shown.find_first_of("<>\"'") == std::string::npos);
    require(last_path_component(clean).find('/') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t first = input.find('\n');
    size_t second = first == std::string::npos ? std::string::npos : input.find('\n', first + 1);
    const std::string path = input.substr(0, first);
    const std::string query = first == std::string::npos ? "" : input.substr(first + 1, second - first - 1);
    const std::string body = second == std::string::npos ? "" : input.substr(second + 1);

    check_path(path);

    krxfs_config_t settings;
    memset(&settings, 0, sizeof settings);
    for (const setting_def* s : panel_settings_in_order()) check_var(query, body, s->name);
    std::vector<form_field> fields = form_fields(query.data(), query.size());
    for (const form_field& f : form_fields(body.data(), body.size())) fields.push_back(f);
    for (const form_field& f : fields) require(f.name.find('\0') == std::string::npos);
    std::string refused;
    if (!apply_settings(settings, fields, &refused)) {
        // A refused value stores nothing.
        require(!refused.empty());
        krxfs_config_t untouched;
        memset(&untouched, 0, sizeof untouched);
        require(memcmp(&settings, &untouched, sizeof settings) == 0);
    }
    for (const setting_def* s : panel_settings_in_order()) require(setting_accepts(*s, setting_value(settings, *s)));
    std::string json = settings_json(settings);
    require(json.front() == '{' && json.back() == '}');

    // The body doubles as a page template.
    std::string page = fill_page_template(body, path, "/src", "<table></table>");
    require(page.size() <= body.size() + 3 * 6 * path.size() + 64);
    return 0;
}
