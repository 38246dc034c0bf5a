// The version of every generated file at its last open, keyed by virtual
// path: which version of its recording's files and which generation of the
// settings it depends on. Recording versions are numbered; a number is
// never given twice, so a file whose numbers match its last open has the
// bytes it had then.
#include "fs/kept_pages.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "container/recording.h"
#include "settings/krxfs_config.h"

namespace {

struct recording_version {
    std::vector<file_identity> files;
    uint64_t number = 0;
};

struct file_version {
    uint64_t recording = 0;
    uint64_t settings = 0;
    uint64_t ticket = 0;
    bool mixed = false;  // a read through an older handle since the last open
};

// Frames depend on the frame settings; the audio, log and preview on the
// recording alone.
struct kind_dependence {
    generated_kind kind;
    bool on_frame_settings;
};
constexpr kind_dependence dependences[] = {
    {generated_kind::frame, true},
    {generated_kind::audio, false},
    {generated_kind::preview, false},
    {generated_kind::log, false},
};

// The tables stay small: past these sizes they start afresh, which only
// costs the kernel one more read of the files opened next.
constexpr size_t MAX_RECORDINGS = 1024;
constexpr size_t MAX_FILES = 1 << 16;

std::mutex lock;
std::unordered_map<std::string, recording_version> recordings;
std::unordered_map<std::string, file_version> files;
uint64_t next_number = 1;

uint64_t settings_version(generated_kind kind) {
    for (const kind_dependence& d : dependences)
        if (d.kind == kind && d.on_frame_settings) return settings_generation(settings_use::frames);
    return 0;
}

// What the recording's handle was built from: the main file and the chunk
// files, the name after the last one and the index file. The handle is the
// one renders read, so a file is dropped exactly when its renders change.
std::vector<file_identity> recording_files(const std::string& path) {
    recording_ptr r = open_recording(path);
    std::vector<file_identity> ids = r->chunk_identities;
    ids.push_back(r->next_chunk);
    ids.push_back(r->index_identity);
    return ids;
}

}  // namespace

bool open_keeps_pages(const std::string& path, const resolved_path& where, uint64_t* ticket) {
    *ticket = 0;
    if (where.kind != path_kind::generated) return false;
    // The settings are read first: a change after this point makes the
    // stored version older than the bytes, which only drops pages.
    const uint64_t settings = settings_version(where.generated);
    std::vector<file_identity> ids = recording_files(where.recording);

    std::lock_guard<std::mutex> hold(lock);
    if (recordings.size() >= MAX_RECORDINGS || files.size() >= MAX_FILES) {
        recordings.clear();
        files.clear();
    }
    recording_version& r = recordings[where.recording];
    if (r.number == 0 || r.files != ids) {
        r.files = std::move(ids);
        r.number = next_number++;
    }
    auto [entry, inserted] = files.try_emplace(path);
    file_version& f = entry->second;
    const bool keep = !inserted && f.recording == r.number && f.settings == settings && !f.mixed;
    if (!keep) f = file_version{r.number, settings, next_number++, false};
    *ticket = f.ticket;
    return keep;
}

void note_pages_served(const std::string& path, uint64_t ticket) {
    std::lock_guard<std::mutex> hold(lock);
    auto entry = files.find(path);
    if (entry != files.end() && entry->second.ticket != ticket) entry->second.mixed = true;
}

void release_kept_pages() {
    std::lock_guard<std::mutex> hold(lock);
    recordings.clear();
    files.clear();
}
