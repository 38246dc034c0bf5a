/*
 * Assembles the panel's complete pages as strings: the template around a table, and a 404 page
 * that needs no template. The URI and the source directory are escaped here, while the table goes
 * in as finished HTML, so its builder must already have escaped the names in it.
 */
#include "settings/build_info.h"
#include "webgui/panel_pages.h"
#include "webgui/request_text.h"

std::string fill_page_template(const std::string& page_template, const std::string& uri,
                               const std::string& source_dir, const std::string& table) {
    std::string escaped_uri, escaped_dir;
    append_html_escaped(escaped_uri, uri);
    append_html_escaped(escaped_dir, source_dir);
    const std::string version = krxfs_version(), date = krxfs_build_date();
    // The order is that of the markers in the template. These are pointers to the locals above and
    // to the caller's table, so the strings must outlive the loop.
    const std::string* values[6] = {&escaped_uri, &escaped_dir, &escaped_uri, &table, &version, &date};

    std::string page;
    page.reserve(page_template.size() + table.size() + 256);
    int marker = 0;
    // One pass over the template alone: inserted values are not scanned again, so a folder named
    // "%s" is shown as it is. A "%" before any other character, or at the very end, is copied
    // unchanged: "width:50%;" stays, and "50%%" gives "50%".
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
                // Steps over the "s"; the loop's own increment steps over the "%".
                i++;
                continue;
            }
        }
        page.push_back(c);
    }
    return page;
}

// `kind` is inserted without escaping, so it has to be fixed text and never part of a request.
std::string not_found_page(const char* kind, const std::string& uri) {
    std::string shown;
    append_html_escaped(shown, uri);
    return std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>Not found</title><link rel=\"icon\" href=\"/favicon.svg\" type=\"image/svg+xml\">"
                       "<style>body{margin:0;font:14px/1.5 system-ui,sans-serif;color:#1d2125;background:#f4f5f7}"
                       "header{background:#22272e;color:#f0f2f4;padding:10px 16px;font-weight:600;letter-spacing:.04em}"
                       "main{max-width:640px;margin:32px auto;padding:16px 20px;background:#fff;border:1px solid #d5d9de;"
                       "border-radius:6px}h1{margin:0 0 8px;font-size:20px}code{word-break:break-all;background:#eef0f3;"
                       "padding:1px 4px;border-radius:3px}a{color:#0b5cad;text-decoration:none}</style></head>"
                       "<body><header>KRXFS</header><main><h1>Not found</h1><p>There is no ") +
           kind + " <code>" + shown +
           "</code> among the recordings.</p><p><a href=\"/\">Back to the top folder</a></p></main></body></html>\n";
}
