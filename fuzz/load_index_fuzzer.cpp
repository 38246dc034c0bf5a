// Bytes as an index file beside a small valid recording: loads it, walks
// its entries and reads frames and the debug log through it.
#include <cstdint>
#include <vector>

#include "container/chunk_list.h"
#include "container/debug_log.h"
#include "container/frame_headers.h"
#include "container/frame_index.h"
#include "container/recording.h"
#include "fuzz_temp_dir.h"
#include "krx_writer/krx_writer.h"

namespace {

const std::string& fixture_recording() {
    static const std::string path = [] {
        krx_recording_plan s;
        s.path = fuzz_temp_dir() + "/clip.KRX";
        s.frame_count = 4;
        s.width = 8;
        s.height = 4;
        s.chunk_files = 1;
        s.audio = true;
        s.debug_texts = {"log"};
        write_recording(s);
        return s.path;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fixture_recording();
    release_recordings();  // the index file below is new, whatever its time stamp says
    fuzz_write_file(index_file_name(path), data, size);
    if (std::unique_ptr<frame_index> index = load_index(path)) {
        std::unique_ptr<chunk_list> chunks = load_chunks(path);
        uint64_t sum = 0;
        for (uint32_t i = 0; i < index->entry_count(); i++) {
            const xref_entry& e = index->entry(i);
            if (chunks && chunk_file(*chunks, e.chunk_number)) sum += e.block_offset + e.kind;
        }
        (void)sum;
    }
    for (uint32_t n = 0; n < 3; n++) {
        frame_headers h;
        if (!krx_get_frame_headers(path, n, &h)) continue;
        size_t samples = size_t(h.rawi.frame_width) * h.rawi.frame_height;
        if (samples == 0 || samples > (1u << 16)) continue;
        std::vector<uint16_t> image(samples);
        if (std::unique_ptr<chunk_list> chunks = load_chunks(path))
            get_image_data(h, chunk_file(*chunks, h.chunk_number), image.data(), image.size() * 2);
    }
    krx_read_debug_log(path);
    // get_index may have rewritten the file; the next input writes its own.
    return 0;
}
