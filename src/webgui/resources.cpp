#include "webgui/resources.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webgui/panel.h"

namespace {

struct resource_slot {
    bool loaded = false;
    std::string text;
};

std::mutex resource_lock;  // guards the slots and the directory list
resource_slot slots[2];
std::string start_directory;

resource_slot& slot_of(panel_resource r) { return slots[r == panel_resource::jquery ? 1 : 0]; }

// The source tree this file was compiled from, for running from a build
// directory without installing.
std::string source_tree() {
    std::string here = __FILE__;
    const std::string tail = "src/webgui/resources.cpp";
    if (here.size() >= tail.size() && here.compare(here.size() - tail.size(), tail.size(), tail) == 0)
        return here.substr(0, here.size() - tail.size());
    return "";
}

// Candidate files in the order they are tried: the directory current at
// start-up, the installed data directory, then the source tree.
std::vector<std::string> candidates(panel_resource r) {
    std::vector<std::string> files;
    const std::string name = resource_file_name(r);
    if (!start_directory.empty()) files.push_back(start_directory + "/" + name);
    files.push_back(std::string(KRXFS_DATA_DIR) + "/" + name);
    std::string tree = source_tree();
    if (!tree.empty()) {
        if (r == panel_resource::jquery)
            files.push_back(tree + "node_modules/jquery/dist/jquery.min.js");
        else
            files.push_back(tree + "data/" + name);
    }
    return files;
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
    if (size > 0 && fread(&data[0], 1, data.size(), f) != data.size()) {
        fprintf(stderr, "load_resource: file error: %s\n", ferror(f) ? strerror(errno) : "short read");
        return false;
    }
    // Sent as text: up to the first zero byte.
    data.resize(strnlen(data.c_str(), data.size()));
    *text = std::move(data);
    return true;
}

}  // namespace

const char* resource_file_name(panel_resource r) {
    return r == panel_resource::jquery ? "jquery-1.12.0.min.js" : "html_template.html";
}

void panel_set_resource_dirs(const char* start_dir) {
    std::lock_guard<std::mutex> guard(resource_lock);
    start_directory = start_dir ? start_dir : "";
}

bool load_resource(panel_resource r) {
    std::lock_guard<std::mutex> guard(resource_lock);
    resource_slot& slot = slot_of(r);
    if (slot.loaded) return true;
    for (const std::string& file : candidates(r)) {
        std::unique_ptr<FILE, file_closer> f(fopen(file.c_str(), "rb"));
        if (!f) continue;
        if (!read_text(f.get(), &slot.text)) return false;
        slot.loaded = true;
        return true;
    }
    fprintf(stderr, "load_resource: fopen error\n");
    return false;
}

const std::string& resource_text(panel_resource r) {
    std::lock_guard<std::mutex> guard(resource_lock);
    return slot_of(r).text;
}

void release_resources() {
    std::lock_guard<std::mutex> guard(resource_lock);
    for (panel_resource r : {panel_resource::jquery, panel_resource::page_template}) {
        slot_of(r).loaded = false;
        std::string().swap(slot_of(r).text);
    }
}
