// Bytes as a recording (first byte: where the main file ends and a chunk
// file begins, as in make_index_fuzzer): every frame's headers, as the
// recording handle answers them from its one walk, must be those of a walk
// of the index from its first entry up to that frame's VIDF block.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "container/recording.h"
#include "fuzz_temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string main_path = fuzz_write_recording(data, size);
    if (main_path.empty()) return 0;
    release_recordings();  // new files, whatever their time stamps say
    recording_ptr r = open_recording(main_path);
    const uint32_t frames = r->frame_count();
    for (uint32_t n = 0; n <= frames && n < 64; n++) {
        frame_headers fast, slow;
        const int found = recording_frame_headers(*r, n, &fast);
        // Frames named by their recorded numbers are the VIDF block at the
        // place the handle's names give; a lost one has no headers.
        uint32_t place = n;
        if (!r->by_name.empty()) {
            place = n < r->by_name.size() ? r->by_name[n] : recording::NO_FRAME;
            if (place == recording::NO_FRAME) {
                if (found) abort();
                continue;
            }
        }
        if (found != walk_frame_headers(r->chunks, r->index, place, &slow)) abort();
        if (found && std::memcmp(&fast, &slow, sizeof fast) != 0) abort();
    }
    return 0;
}
