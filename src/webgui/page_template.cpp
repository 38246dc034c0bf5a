#include "settings/build_info.h"
#include "webgui/panel_pages.h"
#include "webgui/request_text.h"

std::string fill_page_template(const std::string& page_template, const std::string& uri,
                               const std::string& source_dir, const std::string& table) {
    std::string escaped_uri, escaped_dir;
    append_html_escaped(escaped_uri, uri);
    append_html_escaped(escaped_dir, source_dir);
    const std::string version = krxfs_version(), date = krxfs_build_date();
    const std::string* values[6] = {&escaped_uri, &escaped_dir, &escaped_uri, &table, &version, &date};

    std::string page;
    page.reserve(page_template.size() + table.size() + 256);
    int marker = 0;
    for (size_t i = 0; i < page_template.size(); i++) {
        char c = page_template[i];
        if (c == '%' && i + 1 < page_template.size()) {
            char next = page_template[i + 1];
            if (next == '%') {
                page.push_back('%');
                i++;
                continue;
            }
            if (next == 's') {
                // Markers beyond the sixth have no value and vanish.
                if (marker < 6) page += *values[marker];
                marker++;
                i++;
                continue;
            }
        }
        page.push_back(c);
    }
    return page;
}

std::string not_found_page(const char* kind, const std::string& uri) {
    std::string shown;
    append_html_escaped(shown, uri);
    return std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Not found</title></head>"
                       "<body><h1>Not found</h1><p>There is no ") +
           kind + " <code>" + shown +
           "</code> among the recordings.</p><p><a href=\"/\">Back to the top folder</a></p></body></html>\n";
}
