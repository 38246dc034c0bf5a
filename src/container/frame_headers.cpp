// Collecting the describing blocks of one frame: walk the index up to the
// frame's VIDF entry, keeping the last block of each describing type.
#include "container/frame_headers.h"

#include <cerrno>
#include <cstring>

#include "container/block_reader.h"
#include "container/chunk_list.h"
#include "container/frame_index.h"

namespace {

// The record slot of a describing block type, or null for other types.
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

int krx_get_frame_headers(const std::string& recording_path, uint32_t frame_number, frame_headers* out) {
    std::unique_ptr<chunk_list> chunks = load_chunks(recording_path);
    if (!chunks || chunks->count() == 0) return 0;
    std::memset(out, 0, sizeof *out);
    std::unique_ptr<frame_index> index = get_index(recording_path);
    if (!index) {
        close_chunks(chunks);
        return 0;
    }

    uint32_t video_counter = 0;
    bool found = false, raw_found = false, vidf_unreadable = false;
    for (uint32_t i = 0; i < index->entry_count() && !found && !vidf_unreadable; i++) {
        const xref_entry& e = index->entry(i);
        const krx_file* chunk = chunk_file(*chunks, e.chunk_number);
        if (!chunk) continue;  // names a chunk file this recording no longer has
        const krx_file& file = *chunk;
        bool failed = false;
        if (e.kind == KRX_KIND_VIDF) {
            if (video_counter == frame_number) {
                out->chunk_number = e.chunk_number;
                out->vidf_offset = e.block_offset;
                // A frame whose header cannot be read is not found; counting
                // on would hand out the next frame under this number.
                if (read_capped_block(file, e.block_offset, &out->vidf, sizeof out->vidf)) {
                    found = true;
                } else {
                    vidf_unreadable = true;
                    failed = errno != 0;
                }
            } else {
                video_counter++;
            }
        } else if (e.kind == KRX_KIND_OTHER) {
            krx_block_header h;
            void* record;
            size_t size;
            if (!read_block_header(file, e.block_offset, &h)) {
                failed = errno != 0;
            } else if (slot_for(out, h.block_type, &record, &size)) {
                if (read_capped_block(file, e.block_offset, record, size))
                    raw_found |= h.block_type == KRX_TYPE_RAWI;
                else
                    failed = errno != 0;
            }
        }
        if (failed)
            fprintf(stderr, "%s: krx_get_frame_headers: fread error: %s\n", recording_path.c_str(), strerror(errno));
    }

    if (!found)
        fprintf(stderr, "%s: Error reading frame headers: vidf block for frame %d was not found\n",
                recording_path.c_str(), int(frame_number));
    else if (!raw_found)
        fprintf(stderr, "%s: Error reading frame headers: no rawi block was found\n", recording_path.c_str());
    index.reset();
    close_chunks(chunks);
    return found && raw_found ? 1 : 0;
}
