// Bytes as a recording: the first byte says where the main file ends and a
// chunk file begins; the rest is the recording. Indexes it and reads what a
// mount would read: the frame headers, the first frame and the debug log.
#include <cstdint>
#include <vector>

#include "container/chunk_list.h"
#include "container/debug_log.h"
#include "container/frame_headers.h"
#include "container/frame_index.h"
#include "container/recording.h"
#include "fuzz_temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string main_path = fuzz_write_recording(data, size);
    if (main_path.empty()) return 0;
    release_recordings();  // new files, whatever their time stamps say

    if (std::unique_ptr<chunk_list> chunks = load_chunks(main_path)) {
        std::unique_ptr<frame_index> index = make_index(*chunks);
        close_chunks(chunks);
    }
    std::unique_ptr<frame_index> index = get_index(main_path);
    uint32_t frames = count_video_frames(main_path);
    for (uint32_t n = 0; n < std::min<uint32_t>(frames, 3); n++) {
        frame_headers h;
        if (!krx_get_frame_headers(main_path, n, &h)) continue;
        size_t samples = size_t(h.rawi.frame_width) * h.rawi.frame_height;
        if (samples == 0 || samples > (1u << 20)) continue;
        std::vector<uint16_t> image(samples);
        std::unique_ptr<chunk_list> chunks = load_chunks(main_path);
        if (!chunks) continue;
        get_image_data(h, chunk_file(*chunks, h.chunk_number), image.data(), image.size() * 2);
    }
    krx_read_debug_log(main_path);
    return 0;
}
