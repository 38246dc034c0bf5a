// The frame index: one scan over the block headers of every file of a
// recording, sorted by timestamp, kept in an index file beside it.
#include "container/frame_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "container/block_reader.h"

namespace {

struct scan_entry {
    uint64_t timestamp;
    uint64_t block_offset;
    uint16_t chunk_number;
    uint16_t kind;
};

uint8_t kind_of(uint32_t block_type) {
    if (block_type == KRX_TYPE_VIDF) return KRX_KIND_VIDF;
    if (block_type == KRX_TYPE_AUDF) return KRX_KIND_AUDF;
    return KRX_KIND_OTHER;
}

bool valid_block_size(uint32_t size) { return size >= KRX_MIN_BLOCK_SIZE && size <= KRX_MAX_BLOCK_SIZE; }

// Header read that tells a stream error (message) from the end of the file.
// The count in the message is fread's item count (one 16-byte item).
bool scan_header(FILE* file, int chunk, uint64_t position, krx_block_header* header) {
    if (!seek_to(file, position)) return false;
    size_t got = fread(header, sizeof *header, 1, file);
    if (got == 1) return true;
    if (ferror(file))
        fprintf(stderr, "make_index: File #%d, %zu bytes read, fread error: %s\n", chunk, got, strerror(errno));
    return false;
}

// One scan of one file, appending its entries. `main_header` carries over
// from file to file: a chunk file is checked against the recording_id of
// the last main header seen.
void scan_file(FILE* file, int chunk, krxi_block* main_header, std::vector<scan_entry>* entries) {
    uint64_t position = 0;
    krx_block_header header;
    if (!scan_header(file, chunk, position, &header)) return;
    for (;;) {
        if (!valid_block_size(header.block_size)) {
            fprintf(stderr, "make_index: Invalid header size: %d bytes at 0x%08llX\n", int(header.block_size),
                    (unsigned long long)position);
            return;
        }
        uint64_t timestamp = header.timestamp;
        if (header.block_type == KRX_TYPE_KRXI) {
            krxi_block krxi = {};
            if (!read_capped_block(file, position, &krxi, sizeof krxi)) return;
            if (krxi.file_index == 0)
                *main_header = krxi;
            else if (krxi.recording_id != main_header->recording_id)
                return;  // a chunk file of another recording
            timestamp = 0;
        }
        if (header.block_type != KRX_TYPE_NULL)
            entries->push_back({timestamp, position, uint16_t(chunk), kind_of(header.block_type)});
        position += header.block_size;
        if (!scan_header(file, chunk, position, &header)) return;
    }
}

// Index building and loading of one recording are serialised, so that no
// thread loads an index file while another one writes it. One mutex per
// index file, kept for the life of the process.
std::mutex index_locks_lock;
std::map<std::string, std::unique_ptr<std::mutex>> index_locks;

std::mutex& index_lock_for(const std::string& recording_path) {
    std::lock_guard<std::mutex> guard(index_locks_lock);
    std::unique_ptr<std::mutex>& m = index_locks[index_file_name(recording_path)];
    if (!m) m.reset(new std::mutex);
    return *m;
}

uint32_t count_kind(const frame_index& index, uint8_t kind) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < index.entry_count(); i++)
        if (index.entry(i).kind == kind) n++;
    return n;
}

}  // namespace

std::string index_file_name(const std::string& recording_path) {
    std::string name = recording_path.size() >= 3 ? recording_path.substr(0, recording_path.size() - 3)
                                                  : std::string();
    return name + "IDX";
}

index_file_identity current_index_identity(const std::string& recording_path) {
    index_file_identity id;
    struct stat st;
    if (stat(index_file_name(recording_path).c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.size = st.st_size;
        id.modified = st.st_mtim;
    }
    return id;
}

std::unique_ptr<frame_index> make_index(chunk_list& chunks) {
    std::vector<scan_entry> entries;
    krxi_block main_header = {};
    int count = std::min(chunks.count, KRX_MAX_CHUNKS);
    for (int c = 0; c < count; c++)
        if (chunks.files[c]) scan_file(chunks.files[c], c, &main_header, &entries);

    // Stable: equal timestamps keep scan order (file, then position), so
    // every KRXI entry (timestamp 0) comes first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const scan_entry& a, const scan_entry& b) { return a.timestamp < b.timestamp; });

    uint64_t size = sizeof(xref_header) + uint64_t(sizeof(xref_entry)) * entries.size();
    if (size > KRX_MAX_BLOCK_SIZE) return nullptr;
    std::unique_ptr<frame_index> index(new frame_index);
    index->block.assign(size_t(size), 0);
    xref_header* h = reinterpret_cast<xref_header*>(index->block.data());
    h->header.block_type = KRX_TYPE_XREF;
    h->header.block_size = uint32_t(size);
    h->entry_count = uint32_t(entries.size());
    xref_entry* out = reinterpret_cast<xref_entry*>(index->block.data() + sizeof(xref_header));
    for (size_t i = 0; i < entries.size(); i++) {
        out[i].chunk_number = entries[i].chunk_number;
        out[i].kind = uint8_t(entries[i].kind);
        out[i].block_offset = entries[i].block_offset;
    }
    return index;
}

void save_index(const std::string& recording_path, const krxi_block& main_header, int chunk_count,
                const frame_index& index) {
    std::string path = index_file_name(recording_path);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    krxi_block header = main_header;
    header.block_size = sizeof(krxi_block);
    header.file_index = uint16_t(chunk_count + 1);
    header.video_frame_count = 0;
    header.audio_frame_count = 0;
    bool ok = fwrite(&header, sizeof header, 1, f) == 1;
    ok = ok && (index.block.empty() || fwrite(index.block.data(), index.block.size(), 1, f) == 1);
    ok = (fclose(f) == 0) && ok;
    // A half-written index would only be rebuilt on every use; drop it.
    if (!ok) unlink(path.c_str());
}

namespace {

// build_index, keeping the index it saved.
std::unique_ptr<frame_index> build_index_in_memory(const std::string& recording_path, chunk_list& chunks) {
    // When the main header cannot be read the copy in the index file is
    // all zero apart from the fields save_index sets.
    krxi_block main_header = {};
    FILE* main_file = chunks.count > 0 ? chunks.files[0] : nullptr;
    krxi_block h = {};
    if (main_file && seek_to(main_file, 0) && fread(&h, sizeof h, 1, main_file) == 1)
        main_header = h;
    else if (main_file && ferror(main_file))
        fprintf(stderr, "build_index: fread error: %s\n", strerror(errno));
    else
        fprintf(stderr, "build_index: could not read main header\n");
    if (main_file) clearerr(main_file);
    std::unique_ptr<frame_index> index = make_index(chunks);
    if (index) save_index(recording_path, main_header, chunks.count, *index);
    return index;
}

// Opens the chunk list, builds and saves the index, and loads it again.
// When the index file cannot be written (a recording on read-only media)
// the index just built is used instead, so the recording stays readable.
std::unique_ptr<frame_index> rebuild_and_load(const std::string& recording_path) {
    std::unique_ptr<chunk_list> chunks = load_chunks(recording_path);
    if (!chunks || chunks->count == 0) return nullptr;
    std::unique_ptr<frame_index> built = build_index_in_memory(recording_path, *chunks);
    close_chunks(chunks);
    if (!built) return nullptr;
    std::unique_ptr<frame_index> loaded = load_index(recording_path);
    return loaded ? std::move(loaded) : std::move(built);
}

// The saved index, or a fresh one when there is none; the caller holds the
// recording's index lock.
std::unique_ptr<frame_index> load_or_rebuild(const std::string& recording_path) {
    std::unique_ptr<frame_index> index = load_index(recording_path);
    return index ? std::move(index) : rebuild_and_load(recording_path);
}

}  // namespace

void build_index(const std::string& recording_path, chunk_list& chunks) {
    build_index_in_memory(recording_path, chunks);
}

std::unique_ptr<frame_index> load_index(const std::string& recording_path) {
    std::string path = index_file_name(recording_path);
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    struct stat st;
    uint64_t file_size = (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) ? uint64_t(st.st_size) : 0;

    std::unique_ptr<frame_index> result;
    uint64_t position = 0;
    for (;;) {
        krx_block_header h;
        if (!read_block_header(f, position, &h)) break;
        // Sizes outside the valid range, or blocks running past the end of
        // the file, end the walk: nothing after them can be trusted.
        if (!valid_block_size(h.block_size) || position + h.block_size > file_size) break;
        if (h.block_type == KRX_TYPE_XREF && h.block_size >= sizeof(xref_header)) {
            std::unique_ptr<frame_index> index(new frame_index);
            index->block.resize(h.block_size);
            if (seek_to(f, position) && fread(index->block.data(), h.block_size, 1, f) == 1) {
                uint64_t need = sizeof(xref_header) + uint64_t(sizeof(xref_entry)) * index->entry_count();
                if (need <= h.block_size) result = std::move(index);
            }
        }
        position += h.block_size;
    }
    fclose(f);
    return result;
}

std::unique_ptr<frame_index> get_index(const std::string& recording_path) {
    std::lock_guard<std::mutex> guard(index_lock_for(recording_path));
    return load_or_rebuild(recording_path);
}

uint32_t count_video_frames(const std::string& recording_path) {
    std::lock_guard<std::mutex> guard(index_lock_for(recording_path));
    std::unique_ptr<frame_index> index = load_or_rebuild(recording_path);
    if (!index) return 0;
    uint32_t frames = count_kind(*index, KRX_KIND_VIDF);
    if (frames > 0) return frames;
    // An index without video may be stale: build it once more.
    index.reset();
    index = rebuild_and_load(recording_path);
    return index ? count_kind(*index, KRX_KIND_VIDF) : 0;
}
