// The opens of generated files that are not released yet, by virtual path,
// and the decision of each new open. The version of every generated file at
// its last open lives in the recording's handle.
#include "fs/kept_pages.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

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

uint64_t settings_version(generated_kind kind, const settings_snapshot& settings) {
    for (const kind_dependence& d : dependences)
        if (d.kind == kind && d.on_frame_settings) return settings.generation[int(settings_use::frames)];
    return 0;
}

std::mutex lock;
std::unordered_map<std::string, std::vector<page_ticket_ptr>> open_tickets;

}  // namespace

page_decision open_pages(const std::string& path, const resolved_path& where, const recording_ptr& source,
                         const settings_snapshot& settings) {
    page_decision d;
    if (where.kind != path_kind::generated) return d;
    auto ticket = std::make_shared<page_ticket>();
    ticket->path = path;
    ticket->recording = where.recording;
    ticket->source = source;
    bool keep, others = false;
    {
        // One step with the reads that mark pages mixed: a read through an
        // older open is either noted before this decision or made while
        // this open can see the older one.
        std::lock_guard<std::mutex> hold(lock);
        keep = source->keep_pages(path, settings_version(where.generated, settings), &ticket->number);
        std::vector<page_ticket_ptr>& open = open_tickets[path];
        for (const page_ticket_ptr& o : open) {
            if (o->number == ticket->number) continue;
            o->superseded.store(true, std::memory_order_release);
            others = true;
        }
        open.push_back(ticket);
    }
    d.keep_cache = keep && !others;
    ticket->drops = !d.keep_cache;
    d.direct_io = others;
    d.ticket = std::move(ticket);
    return d;
}

namespace {

// The open's pages were dropped when the kernel got its answer, which it
// has by the time the open reads or is released. Until then another open of
// the same version may not keep pages: they may still be the old ones.
void note_dropped(page_ticket& ticket) {
    if (!ticket.drops || ticket.drop_noted.exchange(true)) return;
    std::lock_guard<std::mutex> hold(lock);
    ticket.source->pages_dropped(ticket.path, ticket.number);
}

}  // namespace

void note_pages_served(page_ticket& ticket) {
    note_dropped(ticket);
    if (!ticket.superseded.load(std::memory_order_acquire)) return;
    recording_ptr current = open_recording(ticket.recording);  // may look at the files: not under the lock
    std::lock_guard<std::mutex> hold(lock);
    current->pages_served(ticket.path, ticket.number);
}

void close_pages(const page_ticket_ptr& ticket) {
    if (!ticket) return;
    note_dropped(*ticket);
    std::lock_guard<std::mutex> hold(lock);
    auto entry = open_tickets.find(ticket->path);
    if (entry == open_tickets.end()) return;
    std::vector<page_ticket_ptr>& open = entry->second;
    open.erase(std::remove(open.begin(), open.end(), ticket), open.end());
    if (open.empty()) open_tickets.erase(entry);
}

size_t open_page_tickets() {
    std::lock_guard<std::mutex> hold(lock);
    size_t n = 0;
    for (const auto& entry : open_tickets) n += entry.second.size();
    return n;
}
