// Building a recording handle: open its files, get its index, and walk the
// index once, noting for every frame its VIDF block and the last block of
// each describing type at or before it.
#include "container/recording.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "container/block_reader.h"
#include "container/debug_log.h"
#include "container/header_records.h"

namespace {

// The current copy of each describing type during the walk.
struct walk_state {
    int32_t slot[DESC_COUNT];
    walk_state() {
        for (int32_t& s : slot) s = -1;
    }
};

// A new copy of a describing block: the previous copy of its type with the
// capped copy of this block over it. False when the block cannot be read.
template <typename Record>
bool add_copy(std::vector<Record>& copies, int32_t* slot, const krx_file& file, uint64_t offset,
              const block_start& start) {
    Record record = *slot >= 0 ? copies[size_t(*slot)] : Record{};
    if (!copy_capped_block(file, offset, start, &record, sizeof record)) return false;
    copies.push_back(record);
    *slot = int32_t(copies.size() - 1);
    return true;
}

// Reads the describing block at the entry into its type's copies. False
// only when a read failed with a system error.
bool note_describing_block(describing_records& r, walk_state& w, const krx_file& file, uint64_t offset) {
    block_start b;
    if (!read_block_start(file, offset, &b)) return errno == 0;
    bool ok = true;
    switch (b.header.block_type) {
        case KRX_TYPE_KRXI: ok = add_copy(r.krxi, &w.slot[DESC_KRXI], file, offset, b); break;
        case KRX_TYPE_RTCI: ok = add_copy(r.rtci, &w.slot[DESC_RTCI], file, offset, b); break;
        case KRX_TYPE_IDNT: ok = add_copy(r.idnt, &w.slot[DESC_IDNT], file, offset, b); break;
        case KRX_TYPE_RAWI: ok = add_copy(r.rawi, &w.slot[DESC_RAWI], file, offset, b); break;
        case KRX_TYPE_EXPO: ok = add_copy(r.expo, &w.slot[DESC_EXPO], file, offset, b); break;
        case KRX_TYPE_LENS: ok = add_copy(r.lens, &w.slot[DESC_LENS], file, offset, b); break;
        case KRX_TYPE_WBAL: ok = add_copy(r.wbal, &w.slot[DESC_WBAL], file, offset, b); break;
        default: return true;
    }
    return ok || errno == 0;
}

// The one walk of the frame-header lookup, for all frames at once. Frames
// are numbered by the index: an entry that cannot be read is a frame that
// cannot be read, and the frames after it keep their numbers.
void walk_index(recording& r) {
    walk_state w;
    const uint32_t entries = r.index.entry_count();
    for (uint32_t i = 0; i < entries; i++) {
        const xref_entry& e = r.index.entry(i);
        const krx_file* file = r.file(e.chunk_number);
        bool read_failed = false;
        if (e.kind == KRX_KIND_VIDF) {
            recording_frame f;
            f.vidf_offset = e.block_offset;
            f.chunk = e.chunk_number;
            std::memcpy(f.slot, w.slot, sizeof f.slot);
            if (!file) {
                f.state = frame_state::chunk_missing;
            } else if (read_capped_block(*file, e.block_offset, &f.vidf, sizeof f.vidf)) {
                f.state = frame_state::readable;
            } else {
                f.state = frame_state::unreadable;
                read_failed = errno != 0;
            }
            r.frames.push_back(f);
        } else if (e.kind == KRX_KIND_OTHER && file) {
            read_failed = !note_describing_block(r.records, w, *file, e.block_offset);
        }
        if (read_failed)
            fprintf(stderr, "%s: krx_get_frame_headers: fread error: %s\n", r.path.c_str(), strerror(errno));
    }
}

std::string problem_of(const recording& r) {
    if (r.frames.empty()) return "it holds no video frame";
    const recording_frame& first = r.frames[0];
    if (first.state == frame_state::chunk_missing) return "the file of its first frame is missing";
    if (first.state != frame_state::readable) return "its first frame cannot be read";
    if (first.slot[DESC_RAWI] < 0) return "no raw image description comes before its first frame";
    return std::string();
}

// What the readable frames of the index say of their order: the time of
// each VIDF block and the number the recorder wrote into it.
struct frame_order {
    bool time_goes_back = false;  // a frame older than the one before it
    bool informative = false;     // the recorded numbers are not all the same
    bool rising = true;           // each recorded number above the one before
    bool places_agree = true;     // recorded number - place the same for all
    int64_t base = 0;             // recorded number - place of the first one
    uint32_t last = 0;            // recorded number of the last one
};

frame_order order_of(const recording& r) {
    frame_order o;
    bool first = true;
    uint64_t time = 0;
    for (size_t i = 0; i < r.frames.size(); i++) {
        const recording_frame& f = r.frames[i];
        if (f.state != frame_state::readable) continue;
        const uint32_t number = f.vidf.frame_number;
        const int64_t offset = int64_t(number) - int64_t(i);
        if (first) {
            o.base = offset;
        } else {
            o.time_goes_back |= f.vidf.header.timestamp < time;
            o.informative |= number != o.last;
            o.rising &= number > o.last;
            o.places_agree &= offset == o.base;
        }
        first = false;
        time = f.vidf.header.timestamp;
        o.last = number;
    }
    return o;
}

// Why the frames a saved index names are not where it says, or null.
const char* frames_misplaced(const recording& r) {
    for (const recording_frame& f : r.frames) {
        if (f.state == frame_state::unreadable) return "an entry of a video frame lies past the end of its file";
        if (f.state == frame_state::readable && f.vidf.header.block_type != KRX_TYPE_VIDF)
            return "an entry of a video frame points at no VIDF block";
    }
    const frame_order o = order_of(r);
    if (o.time_goes_back) return "the frames it names are out of time order";
    if (o.informative && !o.rising) return "the frames it names are out of order";
    if (o.informative && !o.places_agree) return "it lacks frames that the recording holds";
    return nullptr;
}

// Names frames by the numbers their VIDF blocks carry when the index lacks
// some (a chunk file was missing or cut short when it was built), so that
// no frame takes the name and place of one that is lost. Numbers that
// never rise, or a span far beyond what the files could hold, say nothing
// usable: the frames are then named by their place.
void name_frames(recording& r) {
    r.by_name.clear();
    const frame_order o = order_of(r);
    if (!o.informative || !o.rising || o.places_agree) return;
    const int64_t span = int64_t(o.last) - o.base + 1;
    constexpr int64_t MAX_NAMED = int64_t(1) << 22;
    if (span <= 0 || span > MAX_NAMED || span > int64_t(r.frames.size()) * KRX_MAX_CHUNKS) return;
    r.by_name.assign(size_t(span), recording::NO_FRAME);
    for (size_t i = 0; i < r.frames.size(); i++)
        if (r.frames[i].state == frame_state::readable)
            r.by_name[size_t(int64_t(r.frames[i].vidf.frame_number) - o.base)] = uint32_t(i);
}

template <typename Record>
void copy_slot(const std::vector<Record>& copies, int32_t slot, Record* out) {
    if (slot >= 0) *out = copies[size_t(slot)];
}

}  // namespace

std::shared_ptr<recording> build_recording(const std::string& path, bool new_index) {
    auto r = std::make_shared<recording>();
    r->path = path;
    r->next_chunk = current_identity(chunk_file_name(path, 0));
    std::unique_ptr<chunk_list> chunks = load_chunks(path);
    if (!chunks || chunks->count() == 0) {
        r->chunk_identities.push_back(current_identity(path));
        r->index_identity = current_index_identity(path);
        r->problem = "its file cannot be opened";
        fprintf(stderr, "open_recording: '%s' is not a readable recording: %s\n", path.c_str(), r->problem.c_str());
        return r;
    }
    r->chunks = std::move(*chunks);
    for (const krx_file& f : r->chunks.files) r->chunk_identities.push_back(f.identity());
    if (r->chunks.count() < KRX_MAX_CHUNKS)
        r->next_chunk = current_identity(chunk_file_name(path, r->chunks.count() - 1));
    krxi_block h{};
    if (r->chunks.files[0].read_at(0, &h, sizeof h)) {
        r->main_header = h;
        r->main_header_read = true;
    }
    bool built = false;
    std::unique_ptr<frame_index> index = obtain_index(path, r->chunks, new_index, &built);
    if (index) r->index = std::move(*index);
    walk_index(*r);
    const char* misplaced = built ? nullptr : frames_misplaced(*r);
    if (misplaced) {
        // A saved index of another version of the recording: build it anew.
        fprintf(stderr, "%s: the index file is rebuilt: %s\n", path.c_str(), misplaced);
        r->frames.clear();
        r->records = describing_records{};
        r->index = frame_index{};
        index = obtain_index(path, r->chunks, true);
        if (index) r->index = std::move(*index);
        walk_index(*r);
    }
    name_frames(*r);
    r->index_identity = current_index_identity(path);
    r->problem = problem_of(*r);
    if (!r->problem.empty())
        fprintf(stderr, "open_recording: '%s' is not a readable recording: %s\n", path.c_str(), r->problem.c_str());
    return r;
}

bool frame_block_unchanged(const recording& r, const frame_headers& headers) {
    const krx_file* file = r.file(headers.chunk_number);
    vidf_block now{};
    if (!file || !read_capped_block(*file, headers.vidf_offset, &now, sizeof now)) return false;
    return now.header.block_type == headers.vidf.header.block_type &&
           now.header.block_size == headers.vidf.header.block_size &&
           now.header.timestamp == headers.vidf.header.timestamp && now.frame_number == headers.vidf.frame_number;
}

bool recording_unchanged(const recording& r) {
    // The main file first: a recording that is gone is noticed with one call.
    for (size_t i = 0; i < r.chunk_identities.size(); i++) {
        const std::string name = i == 0 ? r.path : chunk_file_name(r.path, int(i) - 1);
        if (current_identity(name) != r.chunk_identities[i]) return false;
    }
    if (r.chunk_identities.size() < size_t(KRX_MAX_CHUNKS) &&
        current_identity(chunk_file_name(r.path, int(r.chunk_identities.size()) - 1)) != r.next_chunk)
        return false;
    return current_index_identity(r.path) == r.index_identity;
}

const recording_frame* recording::named_frame(uint32_t n) const {
    if (by_name.empty()) return n < frames.size() ? &frames[n] : nullptr;
    return n < by_name.size() && by_name[n] != NO_FRAME ? &frames[by_name[n]] : nullptr;
}

int recording_frame_headers(const recording& r, uint32_t frame_number, frame_headers* out) {
    std::memset(out, 0, sizeof *out);
    if (r.chunks.count() == 0) return 0;  // its messages were printed when it was opened
    const recording_frame* named = r.named_frame(frame_number);
    if (!named && frame_number < r.frame_count()) {
        fprintf(stderr, "%s: Error reading frame headers: frame %d is lost: no block of the recording holds it\n",
                r.path.c_str(), int(frame_number));
        return 0;
    }
    if (named && named->state == frame_state::chunk_missing) {
        fprintf(stderr, "%s: Error reading frame headers: frame %d lies in chunk %d, whose file is missing\n",
                r.path.c_str(), int(frame_number), int(named->chunk));
        return 0;
    }
    if (!named || named->state != frame_state::readable) {
        fprintf(stderr, "%s: Error reading frame headers: vidf block for frame %d was not found\n", r.path.c_str(),
                int(frame_number));
        return 0;
    }
    const recording_frame& f = *named;
    out->chunk_number = f.chunk;
    out->vidf_offset = f.vidf_offset;
    out->vidf = f.vidf;
    copy_slot(r.records.krxi, f.slot[DESC_KRXI], &out->krxi);
    copy_slot(r.records.rtci, f.slot[DESC_RTCI], &out->rtci);
    copy_slot(r.records.idnt, f.slot[DESC_IDNT], &out->idnt);
    copy_slot(r.records.rawi, f.slot[DESC_RAWI], &out->rawi);
    copy_slot(r.records.expo, f.slot[DESC_EXPO], &out->expo);
    copy_slot(r.records.lens, f.slot[DESC_LENS], &out->lens);
    copy_slot(r.records.wbal, f.slot[DESC_WBAL], &out->wbal);
    if (f.slot[DESC_RAWI] < 0) {
        fprintf(stderr, "%s: Error reading frame headers: no rawi block was found\n", r.path.c_str());
        return 0;
    }
    return 1;
}

namespace {

// The record of a describing block type in the frame headers, or false.
bool slot_for(frame_headers* out, uint32_t type, void** record, size_t* size) {
    switch (type) {
        case KRX_TYPE_KRXI: *record = &out->krxi; *size = sizeof out->krxi; return true;
        case KRX_TYPE_RTCI: *record = &out->rtci; *size = sizeof out->rtci; return true;
        case KRX_TYPE_IDNT: *record = &out->idnt; *size = sizeof out->idnt; return true;
        case KRX_TYPE_RAWI: *record = &out->rawi; *size = sizeof out->rawi; return true;
        case KRX_TYPE_EXPO: *record = &out->expo; *size = sizeof out->expo; return true;
        case KRX_TYPE_LENS: *record = &out->lens; *size = sizeof out->lens; return true;
        case KRX_TYPE_WBAL: *record = &out->wbal; *size = sizeof out->wbal; return true;
        default: return false;
    }
}

}  // namespace

int walk_frame_headers(const chunk_list& chunks, const frame_index& index, uint32_t frame_number,
                       frame_headers* out) {
    std::memset(out, 0, sizeof *out);
    uint32_t counter = 0;
    bool raw_found = false;
    for (uint32_t i = 0; i < index.entry_count(); i++) {
        const xref_entry& e = index.entry(i);
        const krx_file* file = chunk_file(chunks, e.chunk_number);
        if (e.kind == KRX_KIND_VIDF) {
            if (counter++ != frame_number) continue;
            if (!file || !read_capped_block(*file, e.block_offset, &out->vidf, sizeof out->vidf)) return 0;
            out->chunk_number = e.chunk_number;
            out->vidf_offset = e.block_offset;
            return raw_found ? 1 : 0;
        }
        if (e.kind != KRX_KIND_OTHER || !file) continue;
        block_start b;
        void* record;
        size_t size;
        if (read_block_start(*file, e.block_offset, &b) && slot_for(out, b.header.block_type, &record, &size) &&
            copy_capped_block(*file, e.block_offset, b, record, size))
            raw_found |= b.header.block_type == KRX_TYPE_RAWI;
    }
    return 0;
}

std::optional<std::string> recording::debug_log() const {
    std::lock_guard<std::mutex> hold(products_lock);
    if (!log_made) {
        log_text = read_debug_log(*this);
        log_made = true;
    }
    return log_text;
}

const audio_headers& recording::audio() const {
    std::lock_guard<std::mutex> hold(products_lock);
    if (!audio_made) {
        audio_headers& a = audio_records;
        // The main file's own header stands until a KRXI block of the index
        // is read, as for the WAV of a recording read without its handle.
        if (main_header_read && main_header.block_type == KRX_TYPE_KRXI) a.krxi = main_header;
        const int seen = find_header_records(chunks, index, &a.krxi, &a.wavi, &a.rtci, &a.idnt);
        a.has_wavi = (seen & FOUND_WAVI) != 0;
        audio_made = true;
    }
    return audio_records;
}

const audio_layout& recording::audio_pieces() const {
    std::lock_guard<std::mutex> hold(products_lock);
    if (!pieces_made) {
        uint64_t cumulative = 0;
        for (uint32_t i = 0; i < index.entry_count(); i++) {
            const xref_entry& e = index.entry(i);
            if (e.kind != KRX_KIND_AUDF) continue;
            const krx_file* f = file(e.chunk_number);
            audf_block audf{};
            if (!f || !read_capped_block(*f, e.block_offset, &audf, sizeof audf)) {
                // Where the audio after this block would go is unknown.
                pieces.readable_until = cumulative;
                break;
            }
            if (audf.header.block_type != KRX_TYPE_AUDF) continue;
            uint32_t t = audf_payload_length(audf);
            if (t == 0) continue;
            pieces.pieces.push_back({cumulative, e.block_offset + sizeof(audf_block) + audf.payload_gap, t, e.chunk_number});
            cumulative += t;
        }
        pieces_made = true;
    }
    return pieces;
}

bool recording::keep_pages(const std::string& file, uint64_t settings_generation, uint64_t* ticket) const {
    static std::atomic<uint64_t> next_ticket{1};  // never given twice
    // Past this many files the table starts afresh: that only costs the
    // kernel one more read of the files opened next.
    constexpr size_t MAX_FILES = 1 << 16;
    std::lock_guard<std::mutex> hold(pages_lock);
    if (kept_versions.size() >= MAX_FILES) kept_versions.clear();
    auto [entry, inserted] = kept_versions.try_emplace(file);
    kept_version& v = entry->second;
    const bool same = !inserted && v.settings == settings_generation && !v.mixed;
    if (!same) v = kept_version{settings_generation, next_ticket.fetch_add(1), false, false};
    *ticket = v.ticket;
    return same && v.dropped;
}

void recording::pages_dropped(const std::string& file, uint64_t ticket) const {
    std::lock_guard<std::mutex> hold(pages_lock);
    auto entry = kept_versions.find(file);
    if (entry != kept_versions.end() && entry->second.ticket == ticket) entry->second.dropped = true;
}

void recording::pages_served(const std::string& file, uint64_t ticket) const {
    std::lock_guard<std::mutex> hold(pages_lock);
    auto entry = kept_versions.find(file);
    if (entry != kept_versions.end() && entry->second.ticket != ticket) entry->second.mixed = true;
}

std::shared_ptr<void> recording::kept_state(kept slot, const std::function<std::shared_ptr<void>()>& make) const {
    const size_t i = size_t(slot);
    std::lock_guard<std::mutex> hold(kept_locks[i]);
    if (!kept_states[i]) kept_states[i] = make();
    return kept_states[i];
}
