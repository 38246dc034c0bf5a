// Bytes as a recording (first byte: where the main file ends and a chunk
// file begins, as in make_index_fuzzer): every frame's headers, as the
// recording handle answers them from its one walk, must be those of a walk
// of the index from its first entry up to that frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "container/block_reader.h"
#include "container/recording.h"
#include "fuzz_temp_dir.h"

namespace {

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

// The lookup walk, entry by entry up to frame N.
int walk_to(const recording& r, uint32_t n, frame_headers* out) {
    std::memset(out, 0, sizeof *out);
    uint32_t counter = 0;
    bool raw_found = false;
    for (uint32_t i = 0; i < r.index.entry_count(); i++) {
        const xref_entry& e = r.index.entry(i);
        const krx_file* file = r.file(e.chunk_number);
        if (e.kind == KRX_KIND_VIDF) {
            if (counter++ != n) continue;
            if (!file || !read_capped_block(*file, e.block_offset, &out->vidf, sizeof out->vidf)) return 0;
            out->chunk_number = e.chunk_number;
            out->vidf_offset = e.block_offset;
            return raw_found ? 1 : 0;
        }
        if (e.kind != KRX_KIND_OTHER || !file) continue;
        krx_block_header h;
        void* record;
        size_t size;
        if (read_block_header(*file, e.block_offset, &h) && slot_for(out, h.block_type, &record, &size) &&
            read_capped_block(*file, e.block_offset, record, size))
            raw_found |= h.block_type == KRX_TYPE_RAWI;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string main_path = fuzz_write_recording(data, size);
    if (main_path.empty()) return 0;
    release_recordings();  // new files, whatever their time stamps say
    recording_ptr r = open_recording(main_path);
    const uint32_t frames = r->frame_count();
    for (uint32_t n = 0; n <= frames && n < 64; n++) {
        frame_headers fast, slow;
        const int found = recording_frame_headers(*r, n, &fast);
        if (found != walk_to(*r, n, &slow)) abort();
        if (found && std::memcmp(&fast, &slow, sizeof fast) != 0) abort();
    }
    return 0;
}
