// The HTML the panel builds: directory and recording tables, the delayed
// row of one recording, and the page template around a table.
//
// `uri` is always a cleaned request path (see clean_request_uri); file-system
// paths are the source directory immediately followed by it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Table of a directory page (names only, no recording is read) or, for a
// URI ending in ".krx", of a recording page.
std::optional<std::string> build_listing_page(const std::string& source_dir, const std::string& uri);
// The cells that replace a recording's row on the directory page.
std::optional<std::string> build_row_data(const std::string& source_dir, const std::string& uri);
// Appends the metadata cells of one recording.
struct recording;
void append_recording_cells(std::string& row, const recording& r);

// A recording's length for the list: "hh:mm:ss+ff", the frames past the
// last whole second at the rate nom / den.
std::string duration_text(uint32_t frames, uint32_t nom, uint32_t den);

// A recording is a regular file whose name ends in ".krx" (any case), and
// one reached through a link only where that stays in the source directory.
bool is_recording(const std::string& source_dir, const std::string& uri);

// The template with its six "%s" markers replaced, in order, by the URI, the
// source directory, the URI again (all three HTML-escaped), the table, and
// the version and date texts; "%%" stands for one "%".
std::string fill_page_template(const std::string& page_template, const std::string& uri,
                               const std::string& source_dir, const std::string& table);

// The short page of a 404: there is no `kind` ("folder", "recording") at
// the URI, with a link to the top folder.
std::string not_found_page(const char* kind, const std::string& uri);
