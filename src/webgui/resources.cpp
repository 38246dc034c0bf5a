/*
 * Finds the panel's text files, reads each into memory on first use and hands out the kept text.
 * load_resource walks a list of candidate paths, and the first file that opens decides the
 * outcome. One mutex guards the slots and the start directory, so the start directory should be
 * set before the first load and load_resource must succeed before resource_text is of use.
 */
#include "webgui/resources.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webgui/panel.h"

namespace {

struct resource_slot {
    bool loaded = false;
    bool reported_missing = false;  // "where it looked" is said once
    std::string text;
};

std::mutex resource_lock;  // guards the slots and the start directory
// Indexed by the value of panel_resource, so the size has to grow with the enumeration.
resource_slot slots[3];
std::string start_directory;

resource_slot& slot_of(panel_resource r) { return slots[int(r)]; }

std::string running_executable() {
    char path[PATH_MAX];
    // readlink does not terminate its result; one byte is held back for the zero written below.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

bool lies_below(const std::string& path, const char* directory) {
    char real[PATH_MAX];
    if (realpath(directory, real) == nullptr) return false;
    const size_t n = strlen(real);
    // The "/" after the prefix keeps "/src/build2/krxfs" from counting as below "/src/build". An
    // empty path is never longer than the prefix and gives false.
    return path.size() > n && path.compare(0, n, real) == 0 && path[n] == '/';
}

// Candidate files in the order they are tried: the directory current at
// start-up; the data directory of the installation the program runs from
// (PREFIX/share/krxfs for PREFIX/bin/krxfs); and, only for a program run
// from its build tree, the files of its source tree.
std::vector<std::string> candidates(panel_resource r) {
    std::vector<std::string> files;
    const std::string name = resource_file_name(r);
    if (!start_directory.empty()) files.push_back(start_directory + "/" + name);
    const std::string program = running_executable();
    if (!program.empty()) {
        const std::filesystem::path data_dir =
            std::filesystem::path(program).parent_path() / KRXFS_DATA_FROM_BIN;
        // Normalizing works on the text alone: "/usr/bin/../share/krxfs" turns into
        // "/usr/share/krxfs", which also reads better in the report of places tried.
        files.push_back((data_dir.lexically_normal() / name).string());
    }
    if (lies_below(program, KRXFS_BUILD_TREE)) {
        // The script library is stored under another name in the source tree, so its path is
        // spelled out.
        if (r == panel_resource::jquery)
            files.push_back(std::string(KRXFS_SOURCE_TREE) + "/node_modules/jquery/dist/jquery.min.js");
        else
            files.push_back(std::string(KRXFS_SOURCE_TREE) + "/data/" + name);
    }
    return files;
}

void report_missing(panel_resource r, const std::vector<std::string>& tried) {
    std::string places;
    for (const std::string& file : tried) places += (places.empty() ? "" : ", ") + file;
    fprintf(stderr, "load_resource: fopen error: %s not found; looked for %s\n", resource_file_name(r),
            places.empty() ? "nothing" : places.c_str());
}

struct file_closer {
    void operator()(FILE* f) const { fclose(f); }
};

// Reads the whole file; false with a message on a read error.
bool read_text(FILE* f, std::string* text) {
    if (fseeko(f, 0, SEEK_END) != 0) {
        fprintf(stderr, "load_resource: file error: %s\n", strerror(errno));
        return false;
    }
    off_t size = ftello(f);
    if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) {
        fprintf(stderr, "load_resource: file error: %s\n", strerror(errno));
        return false;
    }
    std::string data(size_t(size), '\0');
    // An empty file skips the read and still counts as loaded, with empty text.
    if (size > 0 && fread(&data[0], 1, data.size(), f) != data.size()) {
        fprintf(stderr, "load_resource: file error: %s\n", ferror(f) ? strerror(errno) : "short read");
        return false;
    }
    // Sent as text: up to the first zero byte.
    data.resize(strnlen(data.c_str(), data.size()));
    *text = std::move(data);
    // The caller's text is replaced only after a complete read, so a failed one leaves the slot as
    // it was.
    return true;
}

}  // namespace

const char* resource_file_name(panel_resource r) {
    switch (r) {
        case panel_resource::jquery: return "jquery-1.12.0.min.js";
        case panel_resource::frame_viewer: return "frame_viewer.js";
        case panel_resource::page_template: break;
    }
    // The template leaves the switch by break and gets its name here. The result is a string
    // literal, so callers may keep the pointer.
    return "html_template.html";
}

void panel_set_resource_dirs(const char* start_dir) {
    std::lock_guard<std::mutex> guard(resource_lock);
    // A null directory becomes empty text, which candidates() leaves out. Resources already loaded
    // are not read again.
    start_directory = start_dir ? start_dir : "";
}

bool load_resource(panel_resource r) {
    // Held during the file read too, so two workers asking for the same resource at once load it a
    // single time.
    std::lock_guard<std::mutex> guard(resource_lock);
    resource_slot& slot = slot_of(r);
    if (slot.loaded) return true;
    const std::vector<std::string> tried = candidates(r);
    for (const std::string& file : tried) {
        std::unique_ptr<FILE, file_closer> f(fopen(file.c_str(), "rb"));
        if (!f) continue;
        // A file that opens but cannot be read ends the search; later candidates are not tried.
        // The slot stays unloaded, so the next request tries again.
        if (!read_text(f.get(), &slot.text)) return false;
        slot.loaded = true;
        return true;
    }
    // Only the message is limited to once. The search is repeated on each call, so a file put in
    // place later is found without a restart.
    if (!slot.reported_missing) report_missing(r, tried);
    slot.reported_missing = true;
    return false;
}

const std::string& resource_text(panel_resource r) {
    std::lock_guard<std::mutex> guard(resource_lock);
    // The reference is used after the lock is gone. That works because a loaded text does not
    // change until release_resources, which therefore has to wait until no request is running.
    return slot_of(r).text;
}

void release_resources() {
    std::lock_guard<std::mutex> guard(resource_lock);
    for (panel_resource r : {panel_resource::frame_viewer, panel_resource::jquery, panel_resource::page_template}) {
        // Resets the flags together with the text, so a later load would read the file again and
        // could report it missing again.
        slot_of(r) = resource_slot();
    }
}
