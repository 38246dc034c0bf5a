/*
 * Answers the panel's HTTP requests on the server's worker threads. handle_request reads a POST
 * body, checks the Host header and the method, cleans the path and only then picks a route. Routes
 * other than the preview fill a response value, which send_response writes out once. The preview
 * route sends its own answer, because its image bytes belong to a shared cache record that must
 * stay pinned until they are written. Workers share the settings pointer, which is atomic, and the
 * audience, which is copied out under a mutex.
 */
#include "webgui/request_handler.h"

#include <civetweb.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "render/frame_cache.h"
#include "render/frame_pipeline.h"
#include "vpath/paths.h"
#include "webgui/connection_gate.h"
#include "webgui/frame_viewer.h"
#include "webgui/panel_pages.h"
#include "webgui/request_guard.h"
#include "webgui/request_text.h"
#include "webgui/resources.h"
#include "webgui/settings_values.h"

namespace {

// Null until set_panel_settings is called, and handle_request answers 400 while it is. Being
// atomic covers the pointer alone, not the fields of the record behind it.
std::atomic<krxfs_config_t*> settings_pointer{nullptr};
// Held just long enough to copy or replace the audience, so no worker reads its host text while it
// is being changed.
std::mutex audience_lock;
panel_audience audience;

// Form bodies of "/set_value" are short; a longer one is refused unread.
constexpr size_t max_body_size = 16384;
// A body has this long to arrive after its head, as the head has after the
// connection was made.
constexpr auto body_deadline = std::chrono::milliseconds(1000);

const char no_cache[] = "max-age=0, post-check=0, pre-check=0, no-store, no-cache, must-revalidate";

// An answer under construction; the untouched defaults make a 200 with an empty body. The reason
// and raw pointers are borrowed, so what they point to has to outlive send_response.
struct response {
    int status = 200;
    const char* reason = "OK";
    std::string headers;  // extra header lines, each ending in "\r\n"
    std::string body;
    const uint8_t* raw = nullptr;  // sent instead of body when set
    size_t raw_size = 0;

    // The value is written as given, so text taken from a request must be encoded first, as
    // listing() does for Location.
    void header(const char* name, const std::string& value) {
        headers += name;
        headers += ": ";
        headers += value;
        headers += "\r\n";
    }
};

// The body repeats status and reason, with the detail after a colon: "413 Payload Too Large: a
// request body is at most 16384 bytes".
response error_response(int status, const char* reason, const std::string& detail = "") {
    response r;
    r.status = status;
    r.reason = reason;
    r.header("Content-Type", "text/plain");
    r.body = std::to_string(status) + " " + reason + (detail.empty() ? "" : ": " + detail) + "\n";
    return r;
}

panel_audience current_audience() {
    std::lock_guard<std::mutex> guard(audience_lock);
    return audience;
}

// A page of another site may not change the settings.
bool settings_change_allowed(mg_connection* conn) {
    return !from_another_site(mg_get_header(conn, "Sec-Fetch-Site"), mg_get_header(conn, "Origin"),
                              mg_get_header(conn, "Referer"), mg_get_header(conn, "Host"));
}

// Whole responses with a length; keep-alive is off, so every connection
// closes after one answer. A HEAD request gets the same headers, no body.
void send_response(mg_connection* conn, const response& r, bool head_only) {
    // The length comes from the stored size and the body goes out through mg_write, so zero bytes
    // in an image do not cut the answer short.
    const size_t size = r.raw ? r.raw_size : r.body.size();
    mg_printf(conn, "HTTP/1.1 %d %s\r\n%sContent-Length: %zu\r\nConnection: close\r\n\r\n", r.status, r.reason,
              r.headers.c_str(), size);
    // HEAD stops here, after announcing the length that the same GET would have.
    if (head_only || size == 0) return;
    mg_write(conn, r.raw ? static_cast<const void*>(r.raw) : static_cast<const void*>(r.body.data()), size);
}

enum class body_state { whole, too_large, cut_short };

// Reads the request body within its deadline and size bound. A body given
// without a length (chunked) ends where the server says it does.
body_state read_body(mg_connection* conn, std::string* body) {
    // The server reports -1 when the request announces no length; the tests on announced below
    // separate the two cases.
    const long long announced = mg_get_request_info(conn)->content_length;
    if (announced > (long long)max_body_size) return body_state::too_large;
    // One deadline covers the whole body, so a sender that trickles bytes gains no time with each
    // chunk.
    const auto deadline = std::chrono::steady_clock::now() + body_deadline;
    char chunk[4096];
    for (;;) {
        // Tested before reading, so an announced length of 0 is whole at once and a complete body
        // is not turned away by a deadline that has just passed.
        if (announced >= 0 && body->size() == size_t(announced)) return body_state::whole;
        // Only a body without an announced length can get here oversized. Exactly 16384 bytes
        // still pass; since a read adds up to 4096, at most 20480 are held before the refusal.
        if (body->size() > max_body_size) return body_state::too_large;
        if (std::chrono::steady_clock::now() >= deadline) return body_state::cut_short;
        size_t want = sizeof chunk;
        // Never asks for more than was announced: 5000 bytes are read as 4096 and then 904.
        if (announced >= 0) want = std::min(want, size_t(announced) - body->size());
        const int n = mg_read(conn, chunk, want);
        // With an announced length, an end at this point means that bytes are missing.
        if (n <= 0) return announced < 0 ? body_state::whole : body_state::cut_short;
        body->append(chunk, size_t(n));
    }
}

// Borrowed views of one request, valid while handle_request runs. The query may be null, with
// length 0; body is never null, though it is empty for anything but POST.
struct request_vars {
    const char* query;
    size_t query_len;
    const std::string* body;
};

response get_value(const krxfs_config_t& settings) {
    response r;
    r.header("Content-Type", "application/json");
    r.header("Cache-Control", no_cache);  // the values change at run time
    r.body = settings_json(take_settings_snapshot(settings).values);
    return r;
}

response settings_form() {
    response r;
    r.header("Content-Type", "application/json");
    r.body = settings_form_json();
    return r;
}

// A refused value changes nothing and answers 400 with a text the page shows.
response set_value(krxfs_config_t& settings, const request_vars& vars) {
    std::vector<form_field> fields = form_fields(vars.query, vars.query_len);
    std::vector<form_field> body_fields = form_fields(vars.body->data(), vars.body->size());
    // Query fields go ahead of body fields and duplicates are kept: "?a=1" with the body "a=2"
    // hands over both, in that order.
    fields.insert(fields.end(), body_fields.begin(), body_fields.end());
    std::string refused;
    if (!apply_settings(settings, fields, &refused)) {
        response r = error_response(400, "Bad Request");
        // Replaces the generic status text, so that the page gets the reason for the refusal
        // alone.
        r.body = refused + "\n";
        return r;
    }
    response r;
    r.header("Content-Type", "application/json");
    r.body = "{\"success\": true}";
    return r;
}

// A resource file that cannot be found is the installation's fault.
response missing_resource(panel_resource slot) {
    return error_response(500, "Internal Server Error", std::string(resource_file_name(slot)) + " is missing");
}

response script(panel_resource which) {
    // The first request for a script reads its file; later ones find it loaded and just copy the
    // text.
    if (!load_resource(which)) return missing_resource(which);
    response r;
    r.header("Content-Type", "text/javascript");
    r.body = resource_text(which);
    return r;
}

// Links in the source directory are followed only where they stay in it.
bool is_directory(const std::string& source_dir, const std::string& uri) {
    const std::string path = source_dir + uri;
    struct stat st;
    // stat follows links, so a link to a directory counts as one; lands_inside then decides by
    // where the path really ends up.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && lands_inside(source_dir, path);
}


response not_found(const char* kind, const std::string& uri) {
    response r;
    r.status = 404;
    r.reason = "Not Found";
    r.header("Content-Type", "text/html");
    r.header("Cache-Control", no_cache);
    r.body = not_found_page(kind, uri);
    return r;
}

response row_data(const std::string& source_dir, const std::string& uri) {
    // The caller has matched the suffix in any letter case, and cutting by length works for all of
    // them: "/a.krx_ROWDATA.html" leaves "/a.krx".
    const std::string recording = uri.substr(0, uri.size() - strlen("_ROWDATA.html"));
    if (!is_recording(source_dir, recording)) return not_found("recording", recording);
    response r;
    r.header("Content-Type", "text/html");
    r.header("Cache-Control", no_cache);
    std::optional<std::string> row = build_row_data(source_dir, recording);
    if (row) r.body = std::move(*row);
    return r;
}

// The preview of a recording is its directory's "_PREVIEW.gif"; the panel
// and the file system share its cached record. Returns the status sent.
int send_preview(mg_connection* conn, const std::string& source_dir, const std::string& uri, bool head_only) {
    // "/a.krx/_PREVIEW.gif" gives "/a.krx". The route also lets through names without the slash,
    // such as "/x_PREVIEW.gif"; these give an empty recording, and a 404 for them names the whole
    // URI.
    const std::string recording =
        ends_with_nocase(uri, "/_PREVIEW.gif") ? uri.substr(0, uri.size() - strlen("/_PREVIEW.gif")) : "";
    if (!is_recording(source_dir, recording)) {
        response missing = not_found("recording", recording.empty() ? uri : recording);
        send_response(conn, missing, head_only);
        return missing.status;
    }
    response r;
    image_buffer_ptr preview = get_image_buffer(uri, render_preview);
    std::string failure = "the preview could not be made";
    if (preview) {
        // The record is shared with other threads, so its failure text is copied under its lock;
        // the lock is released before the slow network write.
        std::lock_guard<std::mutex> record(preview->lock);
        if (!preview->failure.empty()) failure = preview->failure;
    }
    if (preview && preview->data) {
        r.header("Content-Type", "image/gif");
        // Points into the cache record without copying, which is why the unpin comes last.
        r.raw = preview->data.get();
        r.raw_size = preview->data_size;
    } else {
        // The mount answers an I/O error for the same file; the row shows why.
        r = error_response(500, "Internal Server Error", failure);
        r.header("Cache-Control", no_cache);
    }
    send_response(conn, r, head_only);
    // Must follow send_response, since r.raw refers to the record's data until then. A record
    // without data is unpinned too; only a null one has nothing to give back.
    if (preview) unpin_image_buffer(*preview);
    return r.status;
}

// The frame viewer only reads: its images and facts are for GET.
response viewer(const std::string& source_dir, const std::string& uri, const request_vars& vars, bool post) {
    // HEAD is let through and answered like GET; send_response leaves the body out.
    if (post) {
        response r = error_response(405, "Method Not Allowed");
        r.header("Allow", "GET, HEAD");
        return r;
    }
    std::optional<viewer_answer> a = answer_viewer_request(source_dir, uri, vars.query, vars.query_len);
    response r;
    if (!a) return not_found("view", uri);
    r.status = a->status;
    r.reason = mg_get_response_code_text(nullptr, a->status);
    r.header("Content-Type", a->content_type);
    r.header("Cache-Control", no_cache);  // a settings change makes another picture
    r.body = std::move(a->body);
    return r;
}

// A frame of film with a raw sensor's colours, for the browser's tab.
response favicon() {
    response r;
    r.header("Content-Type", "image/svg+xml");
    // The icon is built into the program, so browsers may keep it for a day (86400 seconds),
    // unlike the pages.
    r.header("Cache-Control", "max-age=86400");
    r.body =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\">"
        "<rect x=\"2\" y=\"5\" width=\"28\" height=\"22\" rx=\"3\" fill=\"#22272e\"/>"
        "<rect x=\"7\" y=\"9\" width=\"9\" height=\"7\" fill=\"#d9453b\"/>"
        "<rect x=\"16\" y=\"9\" width=\"9\" height=\"7\" fill=\"#3fa34d\"/>"
        "<rect x=\"7\" y=\"16\" width=\"9\" height=\"7\" fill=\"#3fa34d\"/>"
        "<rect x=\"16\" y=\"16\" width=\"9\" height=\"7\" fill=\"#2f6fd0\"/></svg>";
    return r;
}

response listing(const std::string& source_dir, const std::string& uri) {
    response r;
    // A directory page's links are relative to it: its address must end in "/".
    if (uri.back() != '/' && !ends_with_nocase(uri, ".krx") && is_directory(source_dir, uri)) {
        r.status = 301;
        r.reason = "Moved Permanently";
        std::string location;
        // The path was decoded earlier and may hold line breaks or blanks; encoding them keeps
        // Location on one header line. "/my clips" is sent to "/my%20clips/".
        append_percent_encoded(location, uri, true);
        r.header("Location", location + "/");
        return r;
    }
    if (ends_with_nocase(uri, ".krx") ? !is_recording(source_dir, uri) : !is_directory(source_dir, uri))
        return not_found(ends_with_nocase(uri, ".krx") ? "recording" : "folder", uri);
    std::optional<std::string> table = build_listing_page(source_dir, uri);
    if (!table) return r;
    if (!load_resource(panel_resource::page_template)) return missing_resource(panel_resource::page_template);
    r.header("Content-Type", "text/html");
    r.header("Cache-Control", no_cache);
    r.body = fill_page_template(resource_text(panel_resource::page_template), uri, source_dir, *table);
    return r;
}

}  // namespace

// The record is not copied: it has to stay alive for as long as requests are handled.
void set_panel_settings(krxfs_config_t* settings) { settings_pointer.store(settings); }
krxfs_config_t* panel_settings() { return settings_pointer.load(); }

void set_panel_audience(const panel_audience& a) {
    std::lock_guard<std::mutex> guard(audience_lock);
    audience = a;
}

int answer_server_error(mg_connection* conn, int status, const char*) {
    // The server's own message is not used; the body carries the standard text of the status.
    send_response(conn, error_response(status, mg_get_response_code_text(conn, status)), false);
    return 0;
}

// The order of the steps matters: the body is read first, the Host check comes before anything
// that touches settings or files, and routes see only a cleaned path. Each path through sends one
// answer and returns its status.
int handle_request(mg_connection* conn) {
    const mg_request_info* info = mg_get_request_info(conn);
    const char* method = info->request_method ? info->request_method : "";
    const bool head_only = strcmp(method, "HEAD") == 0;
    // A body still to come keeps its connection counted as waiting.
    std::string body;
    if (strcmp(method, "POST") == 0) {
        gate_reading_body(conn);
        const body_state state = read_body(conn, &body);
        // Runs whatever became of the body, ahead of the early return, so that a cut-short upload
        // does not leave the connection marked as reading.
        gate_head_received(conn);
        if (state != body_state::whole) {
            const bool large = state == body_state::too_large;
            send_response(conn,
                          large ? error_response(413, "Payload Too Large",
                                                 "a request body is at most " + std::to_string(max_body_size) +
                                                     " bytes")
                                : error_response(408, "Request Timeout", "the request body did not arrive whole"),
                          false);
            return large ? 413 : 408;
        }
    } else {
        gate_head_received(conn);
    }
    const panel_audience listener = current_audience();
    if (!host_allowed(listener, mg_get_header(conn, "Host"))) {
        send_response(conn,
                      error_response(403, "Forbidden",
                                     "this panel answers requests for " + listener.host + " or localhost only"),
                      head_only);
        return 403;
    }
    // HEAD has its own flag and is excluded first; what remains must be GET or POST.
    if (!head_only && strcmp(method, "GET") != 0 && strcmp(method, "POST") != 0) {
        response r = error_response(405, "Method Not Allowed");
        r.header("Allow", "GET, HEAD, POST");
        send_response(conn, r, false);
        return r.status;
    }

    krxfs_config_t* settings = panel_settings();
    std::string uri;
    // The settings are tested here once, so the routes below can take them by reference.
    if (settings == nullptr || info->local_uri == nullptr ||
        clean_request_uri(info->local_uri, strlen(info->local_uri), &uri) != uri_check::clean) {
        send_response(conn, error_response(400, "Bad Request"), head_only);
        return 400;
    }
    const std::string source_dir = settings->krx_path ? settings->krx_path : "";
    const char* query = info->query_string;
    const request_vars vars = {query, query ? strlen(query) : 0, &body};

    // Fixed names come first and match exactly; the suffix routes ignore case. "/view/" is tested
    // before the suffixes, so a viewer address ending in "_PREVIEW.gif" still goes to the viewer.
    response r;
    if (uri == "/get_value") {
        r = get_value(*settings);
    } else if (uri == "/set_value") {
        // Checked for every method, because set_value takes fields from the query as well as from
        // a body.
        if (settings_change_allowed(conn))
            r = set_value(*settings, vars);
        else
            r = error_response(403, "Forbidden", "settings change only from the panel's own page");
    } else if (uri == "/settings_form") {
        r = settings_form();
    } else if (uri == "/jquery-1.12.0.min.js") {
        r = script(panel_resource::jquery);
    } else if (uri == "/frame_viewer.js") {
        r = script(panel_resource::frame_viewer);
    } else if (uri == "/favicon.svg" || uri == "/favicon.ico") {
        r = favicon();
    } else if (source_dir.size() + uri.size() > panel_max_path) {
        r = error_response(414, "URI Too Long");
    } else if (uri.compare(0, 6, "/view/") == 0) {
        r = viewer(source_dir, uri, vars, strcmp(method, "POST") == 0);
    } else if (ends_with_nocase(uri, "_ROWDATA.html")) {
        r = row_data(source_dir, uri);
    } else if (ends_with_nocase(uri, "_PREVIEW.gif")) {
        // The answer has already gone out; falling through to send_response would send a second
        // one.
        return send_preview(conn, source_dir, uri, head_only);
    } else {
        r = listing(source_dir, uri);
    }
    send_response(conn, r, head_only);
    return r.status;
}
