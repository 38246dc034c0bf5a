// The frame index: one scan over the block headers of every file of a
// recording, sorted by timestamp, kept in an index file beside it.
#include "container/frame_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "container/block_reader.h"
#include "container/byte_cursor.h"
#include "settings/krxfs_config.h"
#include "vpath/beneath.h"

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

// Header read that tells a system error (message) from the end of the file.
// The count in the message is fread's item count (one 16-byte item).
bool scan_header(const krx_file& file, int chunk, uint64_t position, krx_block_header* header) {
    if (read_block_header(file, position, header)) return true;
    if (errno != 0) fprintf(stderr, "make_index: File #%d, %zu bytes read, fread error: %s\n", chunk, size_t(0), strerror(errno));
    return false;
}

// One scan of one file, appending its entries. `main_header` carries over
// from file to file: a chunk file is checked against the recording_id of
// the last main header seen.
void scan_file(const krx_file& file, int chunk, krxi_block* main_header, std::vector<scan_entry>* entries) {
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

uint32_t count_kind(const frame_index& index, uint8_t kind) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < index.entry_count(); i++)
        if (index.entry(i).kind == kind) n++;
    return n;
}

}  // namespace

namespace {

std::string index_name_beside(const std::string& recording_path) {
    // clip.KRX -> clip.IDX. Any other spelling of the extension gets an
    // index of its own (clip.krx -> clip.krx.IDX), so that clip.KRX and
    // clip.krx in one folder never share one.
    const size_t n = recording_path.size();
    if (n >= 3 && recording_path.compare(n - 3, 3, "KRX") == 0) return recording_path.substr(0, n - 3) + "IDX";
    if (n >= 4 && recording_path[n - 4] == '.') return recording_path + ".IDX";
    std::string name = n >= 3 ? recording_path.substr(0, n - 3) : std::string();
    return name + "IDX";
}

// The name of a recording's index in the index directory: its path below
// the source with "%" and "/" escaped, so that recordings of different
// folders never share one (sub/clip.KRX -> sub%2Fclip.IDX). A name too
// long for a directory entry keeps its end behind a hash of the whole.
std::string index_name_in_directory(const std::string& recording_path) {
    std::string relative = recording_path;
    const char* source = krxfs_config.krx_path;
    const size_t source_length = source ? strlen(source) : 0;
    if (source_length > 0 && relative.compare(0, source_length, source) == 0 && relative.size() > source_length &&
        relative[source_length] == '/')
        relative.erase(0, source_length + 1);
    std::string escaped;
    for (char c : relative) {
        if (c == '%') escaped += "%25";
        else if (c == '/') escaped += "%2F";
        else escaped += c;
    }
    std::string name = index_name_beside(escaped);
    constexpr size_t longest = 200;
    if (name.size() > longest) {
        uint64_t hash = 1469598103934665603ull;  // FNV-1a
        for (unsigned char c : relative) hash = (hash ^ c) * 1099511628211ull;
        char prefix[24];
        snprintf(prefix, sizeof prefix, "%016llx-", (unsigned long long)hash);
        name = prefix + name.substr(name.size() - (longest - 17));
    }
    return name;
}

// Index files go to a directory of their own rather than beside the recording.
bool index_directory_chosen() { return krxfs_config.index_dir != nullptr; }

}  // namespace

std::string index_file_name(const std::string& recording_path) {
    const char* dir = krxfs_config.index_dir;
    if (!dir) return index_name_beside(recording_path);
    if (!*dir) return std::string();  // kept in memory only
    return std::string(dir) + "/" + index_name_in_directory(recording_path);
}

index_file_identity current_index_identity(const std::string& recording_path) {
    return current_identity(index_file_name(recording_path));
}

std::unique_ptr<frame_index> make_index(const chunk_list& chunks) {
    std::vector<scan_entry> entries;
    krxi_block main_header = {};
    int count = std::min(chunks.count(), KRX_MAX_CHUNKS);
    for (int c = 0; c < count; c++)
        if (chunks.files[c].is_open()) scan_file(chunks.files[c], c, &main_header, &entries);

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

namespace {

// Writes all of `bytes` to the descriptor.
bool write_all(int fd, const void* bytes, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

// The directory that will hold the index file, as a descriptor that every
// step of the writing is made relative to, and the index file's name in it:
// opened beneath the source directory, so a folder swapped for a link
// while the index is built cannot lead the writing elsewhere. With no
// source directory configured (the container used on its own), the
// directory as named. -1 when it cannot be had.
int open_index_directory(const std::string& path, std::string* name) {
    if (path.empty()) return -1;  // no index file: kept in memory only
    const char* source = krxfs_config.krx_path;
    if (source && *source && !index_directory_chosen()) {
        const int fd = beneath_open_parent(path, name);
        return fd >= 0 ? fd : -1;
    }
    const size_t slash = path.rfind('/');
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A new file in `dir` beside the index file `name`, created exclusively and
// never through a link: ".<name>.<pid>-<n>". Its descriptor, or -1.
int create_beside(int dir, const std::string& name, std::string* created) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; attempt++) {
        char suffix[48];
        snprintf(suffix, sizeof suffix, ".%ld-%u", long(getpid()), counter.fetch_add(1));
        *created = "." + name + suffix;
        int fd = openat(dir, created->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

bool save_index(const std::string& recording_path, const krxi_block& main_header, const chunk_list& chunks,
                const frame_index& index) {
    const int chunk_count = chunks.count();
    std::string name, temporary;
    const fd_guard dir{open_index_directory(index_file_name(recording_path), &name)};
    if (dir.fd < 0) return false;
    int fd = create_beside(dir.fd, name, &temporary);
    if (fd < 0) return false;
    // The mode is the index's, not what the process umask leaves of it.
    bool ok = fchmod(fd, 0644) == 0;
    krxi_block header = main_header;
    header.block_size = sizeof(krxi_block);
    header.file_index = uint16_t(chunk_count + 1);
    header.video_frame_count = 0;
    header.audio_frame_count = 0;
    ok = ok && write_all(fd, &header, sizeof header);
    ok = ok && (index.block.empty() || write_all(fd, index.block.data(), index.block.size()));
    // Files dated in the future (a camera with its clock ahead) would make
    // this index look older than its recording, and so stale, for ever.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct timespec newest = now;
    for (const krx_file& f : chunks.files) {
        const struct timespec& m = f.identity().modified;
        if (m.tv_sec > newest.tv_sec || (m.tv_sec == newest.tv_sec && m.tv_nsec > newest.tv_nsec)) newest = m;
    }
    if (newest.tv_sec != now.tv_sec || newest.tv_nsec != now.tv_nsec) {
        const struct timespec times[2] = {newest, newest};
        ok = ok && futimens(fd, times) == 0;
    }
    ok = (close(fd) == 0) && ok;
    // rename replaces whatever the name held, a link included, without
    // following it; a half-written file never takes the index's place.
    ok = ok && renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) == 0;
    if (!ok) unlinkat(dir.fd, temporary.c_str(), 0);
    return ok;
}

namespace {

// build_index, keeping the index it saved.
std::unique_ptr<frame_index> build_index_in_memory(const std::string& recording_path, const chunk_list& chunks) {
    // When the main header cannot be read the copy in the index file is
    // all zero apart from the fields save_index sets.
    krxi_block main_header = {};
    const krx_file* main_file = chunk_file(chunks, 0);
    krxi_block h = {};
    if (main_file && main_file->read_at(0, &h, sizeof h))
        main_header = h;
    else if (main_file && errno != 0)
        fprintf(stderr, "build_index: fread error: %s\n", strerror(errno));
    else
        fprintf(stderr, "build_index: could not read main header\n");
    std::unique_ptr<frame_index> index = make_index(chunks);
    if (index) save_index(recording_path, main_header, chunks, *index);
    return index;
}

}  // namespace

void build_index(const std::string& recording_path, const chunk_list& chunks) {
    build_index_in_memory(recording_path, chunks);
}

std::unique_ptr<frame_index> load_index(const std::string& recording_path, krxi_block* header_copy) {
    const std::string path = index_file_name(recording_path);
    if (header_copy) *header_copy = krxi_block{};
    bool header_seen = false;
    if (path.empty()) return nullptr;  // kept in memory only
    krx_file f;
    int rc = index_directory_chosen() ? open_file_below(path, krxfs_config.index_dir, &f) : open_source_file(path, &f);
    if (rc != 0) {
        if (is_refusal(rc)) fprintf(stderr, "load_index: '%s': %s\n", path.c_str(), open_failure_text(rc));
        return nullptr;
    }
    std::unique_ptr<frame_index> result;
    uint64_t position = 0;
    for (;;) {
        krx_block_header h;
        if (!read_block_header(f, position, &h)) break;
        // Sizes outside the valid range, or blocks running past the end of
        // the file, end the walk: nothing after them can be trusted.
        if (!valid_block_size(h.block_size) || !f.holds(position, h.block_size)) break;
        if (h.block_type == KRX_TYPE_KRXI && header_copy && !header_seen)
            header_seen = read_capped_block(f, position, header_copy, sizeof *header_copy);
        if (h.block_type == KRX_TYPE_XREF && h.block_size >= sizeof(xref_header)) {
            std::unique_ptr<frame_index> index(new frame_index);
            index->block.resize(h.block_size);
            if (f.read_at(position, index->block.data(), h.block_size)) {
                byte_cursor xref(index->block.data(), index->block.size());
                uint32_t entry_count = 0;
                if (xref.skip(20) && xref.u32le(&entry_count) &&
                    xref.has(uint64_t(sizeof(xref_entry)) * entry_count))
                    result = std::move(index);
            }
        }
        position += h.block_size;
    }
    return result;
}

namespace {

// Where the indexed blocks of a file end: the end of its last indexed block
// (0 when it has none).
uint64_t indexed_end(const krx_file& file, uint64_t last_offset, bool has_entries) {
    if (!has_entries) return 0;
    krx_block_header h;
    if (!read_block_header(file, last_offset, &h)) return UINT64_MAX;  // the block is gone
    return last_offset + h.block_size;
}

// True when the file holds a block the index does not know: after its last
// indexed block (and any filler) comes another block, or the file ends
// before that block does.
bool file_outgrew_index(const krx_file& file, uint64_t end) {
    if (end == UINT64_MAX || end > file.size()) return true;
    for (int fillers = 0; fillers < 64; fillers++) {
        krx_block_header h;
        if (!read_block_header(file, end, &h) || !valid_block_size(h.block_size)) return false;
        // A chunk of another recording ends the scan there; filler is
        // never indexed.
        if (h.block_type == KRX_TYPE_KRXI) return false;
        if (h.block_type != KRX_TYPE_NULL) return true;
        end += h.block_size;
    }
    return false;
}

}  // namespace

const char* index_staleness(const chunk_list& chunks, const krxi_block& header_copy, const frame_index& index,
                            const file_identity& index_file) {
    const krx_file* main_file = chunk_file(chunks, 0);
    krxi_block main_header{};
    if (!main_file || !main_file->read_at(0, &main_header, sizeof main_header)) main_header = krxi_block{};
    // The copy is the main file's header: the fields that tell one
    // recording from another must be the same.
    if (header_copy.block_type != main_header.block_type || header_copy.recording_id != main_header.recording_id ||
        header_copy.video_coding != main_header.video_coding || header_copy.audio_coding != main_header.audio_coding ||
        header_copy.fps_numerator != main_header.fps_numerator ||
        header_copy.fps_denominator != main_header.fps_denominator)
        return "it belongs to another recording";
    const int indexed_chunks = int(header_copy.file_index) - 1;
    if (indexed_chunks < 1 || indexed_chunks > KRX_MAX_CHUNKS) return "its header names no chunk count";
    if (chunks.count() > indexed_chunks) return "the recording has chunk files it does not cover";
    for (const krx_file& f : chunks.files) {
        const struct timespec& a = f.identity().modified;
        const struct timespec& b = index_file.modified;
        if (a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec))
            return "a file of the recording is newer than the index";
    }
    std::vector<uint64_t> last(size_t(indexed_chunks), 0);
    std::vector<bool> seen(size_t(indexed_chunks), false);
    for (uint32_t i = 0; i < index.entry_count(); i++) {
        const xref_entry& e = index.entry(i);
        if (e.chunk_number >= indexed_chunks) return "an entry names a chunk the recording never had";
        if (!seen[e.chunk_number] || e.block_offset > last[e.chunk_number]) last[e.chunk_number] = e.block_offset;
        seen[e.chunk_number] = true;
    }
    // Files that are gone now leave their frames unreadable but keep the
    // numbering; the files that are there must hold what was indexed.
    for (int c = 0; c < chunks.count(); c++)
        if (chunks.files[size_t(c)].is_open() && file_outgrew_index(chunks.files[size_t(c)], indexed_end(chunks.files[size_t(c)], last[size_t(c)], seen[size_t(c)])))
            return "a file of the recording does not end where the index says";
    return nullptr;
}

std::unique_ptr<frame_index> obtain_index(const std::string& recording_path, const chunk_list& chunks,
                                          bool force_rebuild, bool* built) {
    if (built) *built = false;
    if (!force_rebuild) {
        krxi_block header_copy{};
        std::unique_ptr<frame_index> index = load_index(recording_path, &header_copy);
        // An index without video may be stale: it is built once more.
        if (index && count_kind(*index, KRX_KIND_VIDF) > 0) {
            const char* stale =
                index_staleness(chunks, header_copy, *index, current_identity(index_file_name(recording_path)));
            if (!stale) return index;
            fprintf(stderr, "%s: the index file is rebuilt: %s\n", recording_path.c_str(), stale);
        }
    }
    // When the index file cannot be written (a recording on read-only
    // media) the index just built is used, so the recording stays readable.
    if (built) *built = true;
    return build_index_in_memory(recording_path, chunks);
}
