// The WAV file served from a per-recording map of its audio blocks, so a
// read finds its first block by binary search instead of walking the index.
// A map is trusted only while the index file it was built from is unchanged
// (device, inode, modification time and size), so a rebuilt index is seen.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "container/block_reader.h"
#include "container/chunk_list.h"
#include "container/frame_index.h"
#include "products/audio_wav.h"
#include "products/wav_audio_stream.h"
#include "products/wav_header.h"

namespace {

struct audio_piece {
    uint64_t stream_offset;  // position of the payload's first byte in the audio stream
    uint64_t file_offset;    // position of the payload in its chunk file
    uint32_t length;
    uint16_t chunk;
};

struct wav_block_map {
    std::string recording_path;
    index_file_identity identity;
    bool has_wavi = false;
    uint32_t file_size = 0;
    wav_header_records records{};
    std::vector<audio_piece> pieces;  // non-empty payloads in stream order
    uint64_t last_use = 0;
};

// Process-wide list of maps, most recent use tracked for eviction.
constexpr size_t WAV_CACHE_MAX_MAPS = 32;
std::mutex wav_cache_lock;
std::vector<std::shared_ptr<wav_block_map>> wav_cache_list;
uint64_t wav_cache_clock = 0;

std::shared_ptr<wav_block_map> find_cached_map(const std::string& recording_path, const index_file_identity& id) {
    std::lock_guard<std::mutex> guard(wav_cache_lock);
    for (auto& map : wav_cache_list) {
        if (map->recording_path == recording_path && map->identity == id) {
            map->last_use = ++wav_cache_clock;
            return map;
        }
    }
    return nullptr;
}

void store_map(const std::shared_ptr<wav_block_map>& map) {
    std::lock_guard<std::mutex> guard(wav_cache_lock);
    wav_cache_list.erase(std::remove_if(wav_cache_list.begin(), wav_cache_list.end(),
                                        [&](const std::shared_ptr<wav_block_map>& m) {
                                            return m->recording_path == map->recording_path;
                                        }),
                         wav_cache_list.end());
    if (wav_cache_list.size() >= WAV_CACHE_MAX_MAPS) {
        auto oldest = std::min_element(
            wav_cache_list.begin(), wav_cache_list.end(),
            [](const std::shared_ptr<wav_block_map>& a, const std::shared_ptr<wav_block_map>& b) {
                return a->last_use < b->last_use;
            });
        wav_cache_list.erase(oldest);
    }
    map->last_use = ++wav_cache_clock;
    wav_cache_list.push_back(map);
}

// Collects what the uncached reader finds on every call: the size, the
// header records and the audio blocks in index order.
std::shared_ptr<wav_block_map> build_map(const std::string& recording_path) {
    auto map = std::make_shared<wav_block_map>();
    map->recording_path = recording_path;
    wav_header_records size_records{};
    map->file_size = wav_size_uncached_with(recording_path, &size_records);

    std::unique_ptr<chunk_list> chunks = load_chunks(recording_path);
    if (!chunks || chunks->count() == 0) return map;
    std::unique_ptr<frame_index> index = get_index(recording_path);
    if (!index) return map;
    map->has_wavi = collect_header_records(*chunks, *index, &map->records);
    if (!map->has_wavi) return map;

    uint64_t cumulative = 0;
    for (uint32_t i = 0; i < index->entry_count(); i++) {
        const xref_entry& e = index->entry(i);
        if (e.kind != KRX_KIND_AUDF) continue;
        const krx_file* file = chunk_file(*chunks, e.chunk_number);
        audf_block audf{};
        if (!file || !read_capped_block(*file, e.block_offset, &audf, sizeof audf)) continue;
        uint32_t t = audf_payload_length(audf);
        if (t == 0) continue;
        map->pieces.push_back({cumulative, e.block_offset + sizeof(audf_block) + audf.payload_gap, t, e.chunk_number});
        cumulative += t;
    }
    close_chunks(chunks);
    return map;
}

// The map for the recording's current index; built (and cached when the
// index stayed the same while building) on a miss.
std::shared_ptr<wav_block_map> get_map(const std::string& recording_path, bool build_on_miss) {
    const index_file_identity before = current_index_identity(recording_path);
    const bool known = before.exists;
    if (known) {
        if (auto map = find_cached_map(recording_path, before)) return map;
    }
    if (!build_on_miss) return nullptr;
    std::shared_ptr<wav_block_map> map = build_map(recording_path);
    if (!map) return nullptr;
    const index_file_identity after = current_index_identity(recording_path);
    if (known && after == before) {
        map->identity = after;
        store_map(map);
    }
    return map;
}

// Chunk files opened on first use and closed when the read returns.
struct open_chunk_files {
    const std::string& recording_path;
    std::vector<krx_file> files;
    std::vector<bool> tried;

    explicit open_chunk_files(const std::string& path) : recording_path(path) {}
    const krx_file* get(uint16_t chunk) {
        if (chunk >= files.size()) {
            files.resize(size_t(chunk) + 1);
            tried.resize(size_t(chunk) + 1, false);
        }
        if (!tried[chunk]) {
            tried[chunk] = true;
            std::string name = chunk == 0 ? recording_path : chunk_file_name(recording_path, chunk - 1);
            open_source_file(name, &files[chunk]);
        }
        return files[chunk].is_open() ? &files[chunk] : nullptr;
    }
};

// Reads `count` bytes at `offset`; whatever cannot be read is zero.
void pread_or_zero(const krx_file* file, uint64_t offset, uint8_t* out, size_t count) {
    int64_t got = file ? file->read_up_to(offset, out, count) : 0;
    if (got < 0) got = 0;
    if (size_t(got) < count) std::memset(out + got, 0, count - size_t(got));
}

}  // namespace

uint32_t wav_file_size(const std::string& recording_path) {
    // Listings ask for sizes of many recordings: build maps only for reads.
    if (auto map = get_map(recording_path, false)) return map->file_size;
    return wav_file_size_uncached(recording_path);
}

uint32_t wav_read(const std::string& recording_path, uint8_t* buffer, uint32_t offset, uint32_t size) {
    std::shared_ptr<wav_block_map> map = get_map(recording_path, true);
    if (!map || !map->has_wavi) return 0;
    uint32_t n = 0;
    uint32_t done = wav_copy_header_part(map->records, map->file_size, offset, size, buffer, &n);
    if (done < n) {
        uint64_t a = uint64_t(offset) + done - WAV_HEADER_SIZE;
        const std::vector<audio_piece>& pieces = map->pieces;
        // first piece that ends after a
        auto it = std::upper_bound(pieces.begin(), pieces.end(), a, [](uint64_t pos, const audio_piece& p) {
            return pos < p.stream_offset + p.length;
        });
        open_chunk_files files(recording_path);
        for (; it != pieces.end() && done < n; ++it) {
            uint64_t k = a - it->stream_offset;
            uint32_t m = uint32_t(std::min<uint64_t>(it->length - k, n - done));
            pread_or_zero(files.get(it->chunk), it->file_offset + k, buffer + done, m);
            a += m;
            done += m;
        }
    }
    if (done < n) std::memset(buffer + done, 0, n - done);
    return n;
}

void release_wav_cache() {
    std::lock_guard<std::mutex> guard(wav_cache_lock);
    wav_cache_list.clear();
}
