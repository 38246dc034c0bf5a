// Bytes as a recording (first byte: where the main file ends and a chunk
// file begins, as in make_index_fuzzer): serves the WAV both through the
// block map and through the index walk, which must agree, and builds the
// preview animation.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "container/frame_headers.h"
#include "container/frame_index.h"
#include "container/recording.h"
#include "fuzz_temp_dir.h"
#include "products/audio_wav.h"
#include "products/preview_gif.h"

namespace {

constexpr uint32_t MAX_READ = 1 << 16;
constexpr uint32_t MAX_PREVIEW = 8 << 20;

void check_same_bytes(const std::string& path, uint64_t offset, uint32_t count) {
    std::vector<uint8_t> a(count), b(count);
    int32_t na = wav_read(path, a.data(), offset, count);
    if (na < 0) return;  // bytes that cannot be read: the reference makes zeros of them
    uint32_t nb = wav_read_uncached(path, b.data(), offset, count);
    if (uint32_t(na) != nb || (na > 0 && std::memcmp(a.data(), b.data(), size_t(na)) != 0)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string main_path = fuzz_write_recording(data, size);
    if (main_path.empty()) return 0;
    release_recordings();  // new files, whatever their time stamps say

    has_audio(main_path);
    // 64 bits: a long recording's WAV is RF64, past 4 GiB
    const uint64_t wav_size = wav_file_size_uncached(main_path);
    if (wav_file_size(main_path) != wav_size) abort();
    check_same_bytes(main_path, 0, uint32_t(std::min<uint64_t>(wav_size, MAX_READ)));
    if (wav_size > MAX_READ) check_same_bytes(main_path, wav_size - MAX_READ / 2, MAX_READ);
    check_same_bytes(main_path, 1680, 100);

    frame_headers first;
    if (krx_get_frame_headers(main_path, 0, &first)) {
        uint32_t bound = preview_size_bound(first.rawi.frame_width, first.rawi.frame_height);
        if (uint64_t(first.rawi.frame_width) * first.rawi.frame_height * 2 <= MAX_PREVIEW && bound <= MAX_PREVIEW) {
            std::vector<uint8_t> preview(bound);
            build_preview_gif(main_path, preview.data(), preview.size());
        }
    }
    return 0;
}
