/*
 * Builds the panel's tables from the file system: a recording's own page, with its metadata read
 * at once, and a directory page, which shows names and leaves each recording's cells to a later
 * request. build_listing_page chooses between them by the URI's ending alone. Whether a regular
 * file within the source directory stands behind a URI is what is_recording tells.
 */
#include "webgui/panel_pages.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "container/recording.h"
#include "vpath/paths.h"
#include "webgui/request_text.h"

namespace {

const char recording_head[] =
    "<table><tr><th>Filename</th><th>Frames</th><th>Audio</th><th>Resolution</th><th>Framerate</th>"
    "<th>Duration</th><th>Camera Model</th><th>Camera Serial</th><th>Lens Name</th><th>Date/Time</th>"
    "<th>Shutter</th><th>ISO</th><th>Aperture</th></tr>";

// Fourteen columns, one more than on a recording's page; the colspans in directory_page (13 beside
// a folder's name, 14 for the empty row) must follow a change here. The button copies each image's
// delayedsrc to src, so previews load only on demand.
const char directory_head[] =
    "<table><tr><th>Filename</th><th>Preview <input type=button onclick=\"$(this).hide(); "
    "$('img').each(function(){$(this).attr('src', $(this).attr('delayedsrc'));$(this).attr('width','100');});\" "
    "value=\"Load\"></input></th><th>Frames</th><th>Audio</th><th>Resolution</th><th>Framerate</th>"
    "<th>Duration</th><th>Camera Model</th><th>Camera Serial</th><th>Lens Name</th><th>Date/Time</th>"
    "<th>Shutter</th><th>ISO</th><th>Aperture</th></tr>";

// unique_ptr skips its deleter for a null pointer, so a failed opendir never reaches closedir.
struct dir_closer {
    void operator()(DIR* d) const { closedir(d); }
};

bool is_directory_entry(const std::string& dir_path, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    // Some file systems leave the type unknown, and only then is lstat worth its cost. Neither way
    // follows links, so a link to a folder does not count as a directory.
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat st;
    std::string path = dir_path + "/" + entry->d_name;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string recording_page(const std::string& source_dir, const std::string& uri) {
    std::string page = recording_head;
    page += "<tr><td>";
    append_html_escaped(page, last_path_component(uri));
    page += "</td>";
    append_recording_cells(page, *open_recording(source_dir + uri));
    page += "</tr></table><hr/><img src=\"";
    append_percent_encoded(page, uri, true);
    page += "/_PREVIEW.gif\"/>";
    // The frame viewer (frame_viewer.js) builds itself in here.
    page += "<section id=\"viewer\" data-recording=\"";
    append_percent_encoded(page, uri, true);
    page += "\"></section>";
    return page;
}

// A recording whose link leads out of the source directory is not listed.
std::string directory_page(const std::string& source_dir, const std::string& path) {
    std::string page = directory_head;
    // Listed by name, whatever order the directory keeps.
    std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
    std::unique_ptr<DIR, dir_closer> dir(opendir(path.c_str()));
    // A directory that cannot be opened skips the loop and gives the same page as an empty one.
    while (dir) {
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) break;
        entries.emplace_back(entry->d_name, is_directory_entry(path, entry));
    }
    // Names compare byte by byte, so "B.krx" comes before "a.krx".
    std::sort(entries.begin(), entries.end());
    int i = 0, recordings = 0;
    for (const auto& [name, is_directory] : entries) {
        if (name == "." || name == ".." || ends_with_nocase(name, ".krd")) continue;
        std::string link;
        append_percent_encoded(link, name, false);
        std::string shown;
        append_html_escaped(shown, name);
        if (ends_with_nocase(name, ".krx")) {
            if (!lands_inside(source_dir, path + "/" + name)) continue;
            page += i % 2 == 0 ? "<tr class=\"delayedodd\"" : "<tr class=\"delayedeven\"";
            // The row is a placeholder: delayedsrc holds the address its cells come from,
            // "a.krx_ROWDATA.html" for "a.krx".
            page += " delayedsrc=\"" + link + "_ROWDATA.html\"><td><a href=\"" + link + "\">" + shown +
                    "</a> (Loading...)</td></tr>";
            recordings++;
        } else if (is_directory) {
            page += i % 2 == 0 ? "<tr class=\"odd\">" : "<tr class=\"even\">";
            // The links hold a bare name and resolve against the page's own address, so a folder's
            // link needs its closing "/" for the links on the next page to resolve below that
            // folder.
            page += "<td><a href=\"" + link + "/\">" + shown + "</a></td><td colspan=13 /></tr>";
        } else {
            continue;
        }
        // Counts only rows that were written, so skipped entries leave the striping alternating.
        i++;
    }
    // Folders do not count as recordings, so this row also follows a list of subfolders.
    if (recordings == 0) page += "<tr class=\"empty\"><td colspan=14>This folder holds no recordings.</td></tr>";
    page += "</table>";
    return page;
}

}  // namespace

std::optional<std::string> build_listing_page(const std::string& source_dir, const std::string& uri) {
    const std::string path = source_dir + uri;
    fprintf(stderr, "webgui: scanning %s...\n", path.c_str());
    if (ends_with_nocase(uri, ".krx")) return recording_page(source_dir, uri);
    return directory_page(source_dir, path);
}

bool is_recording(const std::string& source_dir, const std::string& uri) {
    const std::string path = source_dir + uri;
    struct stat st;
    // The ending is tested first, which spares other URIs the file-system calls. stat follows
    // links, so a link to a regular file passes here and lands_inside then judges where it leads.
    return ends_with_nocase(uri, ".krx") && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           lands_inside(source_dir, path);
}
