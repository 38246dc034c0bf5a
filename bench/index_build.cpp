// Index build rate: a 10,000-frame recording over a main file and 10 chunk
// files, indexed with make_index several times. Baselines in the same run:
// the bare header walk (seek + 16-byte read per block, no sorting) and, once,
// sorting the same entries with a neighbour-swapping bubble sort.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "container/block_reader.h"
#include "container/chunk_list.h"
#include "container/frame_index.h"
#include "krx_writer/krx_writer.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// The walk make_index does, without entries or sorting: `visit` sees each
// block header and its position, file by file.
template <typename Visit>
void walk_headers(chunk_list& chunks, Visit visit) {
    for (int c = 0; c < chunks.count(); c++) {
        uint64_t pos = 0;
        krx_block_header h;
        // A size below 16 could not even cover the header. At 0 the position would stand still and
        // the loop never end, so such a block ends the walk of its file and the next file follows.
        while (read_block_header(chunks.files[c], pos, &h) && h.block_size >= 16) {
            visit(h, pos);
            pos += h.block_size;
        }
    }
}

// A sort key and a payload that moves with it. Here `rest` holds the block's position within its
// own file, without the file's number.
struct timed_entry {
    uint64_t timestamp;
    uint64_t rest;
};

// Each pass notes where its last swap happened. Everything from there on is in place, so the next
// pass stops there, and a pass without a swap leaves 0 and ends the sort. With keys 1 3 2 4 the
// first pass swaps at i = 2, the second compares only 1 and 2, and the loop is done. The strict
// comparison keeps equal keys in scan order, which the check against stable_sort relies on.
void bubble_sort(std::vector<timed_entry>& v) {
    size_t n = v.size();
    while (n > 1) {
        size_t last = 0;
        for (size_t i = 1; i < n; i++)
            if (v[i - 1].timestamp > v[i].timestamp) {
                std::swap(v[i - 1], v[i]);
                last = i;
            }
        n = last;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // At least one round, as the times below are divided by `reps`; an argument that is not a
    // number gives 0 and so becomes 1.
    int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    char tmpl[] = "/tmp/krx_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    krx_recording_plan s;
    s.path = dir + "/bench.KRX";
    s.frame_count = 10000;
    s.width = 16;
    s.height = 8;
    s.chunk_files = 10;
    s.audio = true;
    s.audio_rate = 4800;
    std::string error;
    if (!write_recording(s, &error)) {
        fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<chunk_list> chunks = load_chunks(s.path);
    if (!chunks) return 1;

    uint64_t walked = 0;
    auto t0 = clock_type::now();
    for (int r = 0; r < reps; r++) {
        // Reset in every round, so that the count belongs to one walk, as the averaged time does.
        walked = 0;
        walk_headers(*chunks, [&walked](const krx_block_header&, uint64_t) { walked++; });
    }
    double walk_s = seconds_since(t0) / reps;

    uint32_t entries = 0;
    t0 = clock_type::now();
    for (int r = 0; r < reps; r++) {
        std::unique_ptr<frame_index> index = make_index(*chunks);
        entries = index ? index->entry_count() : 0;
    }
    double build_s = seconds_since(t0) / reps;

    // Called before the clock starts, so its cost stays out of the load time.
    build_index(s.path, *chunks);
    t0 = clock_type::now();
    for (int r = 0; r < reps; r++) get_index(s.path);
    double load_s = seconds_since(t0) / reps;

    // Scan order of the entries (file by file) sorted by a bubble sort.
    std::vector<timed_entry> scan;
    walk_headers(*chunks, [&scan](const krx_block_header& h, uint64_t pos) {
        // Key 0 is the smallest there is, so KRXI blocks gather at the front, in file order among
        // themselves.
        scan.push_back({h.block_type == KRX_TYPE_KRXI ? 0 : h.timestamp, pos});
    });
    // Copied before either sort runs, as both work in place and must start from the same order.
    std::vector<timed_entry> stable = scan;
    t0 = clock_type::now();
    std::stable_sort(stable.begin(), stable.end(),
                     [](const timed_entry& a, const timed_entry& b) { return a.timestamp < b.timestamp; });
    double stable_s = seconds_since(t0);
    t0 = clock_type::now();
    bubble_sort(scan);
    double bubble_s = seconds_since(t0);
    // Comparing `rest` as well shows whether entries with equal timestamps kept their order.
    bool same = scan.size() == stable.size() &&
                std::equal(scan.begin(), scan.end(), stable.begin(), [](const timed_entry& a, const timed_entry& b) {
                    return a.timestamp == b.timestamp && a.rest == b.rest;
                });

    printf("recording: %u frames, %d files, %u index entries, %llu blocks walked\n", s.frame_count,
           chunks->count(), entries, (unsigned long long)walked);
    printf("header walk (baseline): %10.0f blocks/s\n", walked / walk_s);
    // Walk time over build time: 0.50 means that building takes twice as long as walking.
    printf("make_index:             %10.0f blocks/s  (%.2f x the bare walk)\n", entries / build_s,
           walk_s / build_s);
    printf("get_index from file:    %10.0f entries/s\n", entries / load_s);
    printf("sort of %zu entries: stable_sort %.4f s, bubble sort %.4f s (%.0f x), same order: %s\n",
           stable.size(), stable_s, bubble_s, bubble_s / std::max(stable_s, 1e-9), same ? "yes" : "NO");

    chunks.reset();
    unlink(index_file_name(s.path).c_str());
    unlink(s.path.c_str());
    for (int k = 0; k < s.chunk_files; k++) unlink(chunk_path(s.path, k).c_str());
    // rmdir removes only an empty directory, so the files have to be unlinked first.
    rmdir(dir.c_str());
    return same ? 0 : 1;
}
