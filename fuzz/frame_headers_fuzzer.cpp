// Bytes as a recording (first byte: where the main file ends and a chunk
// file begins, as in make_index_fuzzer): every frame's headers, as the
// recording handle answers them from its one walk, must be those of a walk
// of the index from its first entry up to that frame.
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
        if (found != walk_frame_headers(r->chunks, r->index, n, &slow)) abort();
        if (found && std::memcmp(&fast, &slow, sizeof fast) != 0) abort();
    }
    return 0;
}
