// The frame-header lookup of a 20,000-frame 1080p recording: the first and
// the last frame through the recording handle (one walk, then a table), and
// through a walk of the index file from its first entry on every lookup, as
// the lookup was made before the handle existed. Then the render of a frame
// both ways: the handle's process_frame, and the former sequence (chunk
// list, index file and walk for the headers, the chunk list again for the
// pixels).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "container/recording.h"
#include "krx_writer/krx_block_builder.h"
#include "krx_writer/krx_writer.h"
#include "render/dng_writer.h"
#include "render/frame_pipeline.h"
#include "settings/krxfs_config.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr uint32_t FRAMES = 20000;
constexpr uint16_t WIDTH = 1920, HEIGHT = 1080;

// Blocks of a recording as a camera writes them: the describing blocks,
// then one VIDF per frame with an EXPO and an RTCI block every second. All
// frames share one LZMA payload of a smooth picture, which keeps the files
// small enough for a benchmark.
bool write_long_recording(const std::string& path) {
    std::vector<uint16_t> samples(size_t(WIDTH) * HEIGHT);
    for (uint32_t y = 0; y < HEIGHT; y++)
        for (uint32_t x = 0; x < WIDTH; x++) samples[size_t(y) * WIDTH + x] = uint16_t(2048 + (x + y) % 4096);
    const krx_bytes payload = lzma_payload(pack_bits(samples, 14));
    if (payload.empty()) return false;
    rawi_block rawi{};
    rawi.frame_width = WIDTH;
    rawi.frame_height = HEIGHT;
    rawi.bits_per_pixel = 14;
    rawi.black_level = 2048;
    rawi.white_level = 15000;
    rawi.active_right = WIDTH;
    rawi.active_bottom = HEIGHT;
    idnt_block idnt{};
    std::strcpy(idnt.camera_name, "Canon EOS 5D Mark III");
    idnt.camera_model = 0x80000285;
    rtci_block rtci{};
    rtci.year = 116;
    rtci.day = 19;
    expo_block expo{};
    expo.iso = 800;
    expo.shutter_us = 20000;
    lens_block lens{};
    wbal_block wbal{};
    wbal.wb_preset = 1;
    wbal.color_temp = 5500;

    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    auto put = [&](const krx_bytes& b) { return fwrite(b.data(), 1, b.size(), f) == b.size(); };
    bool ok = put(build_krxi(7, 0, KRX_CODING_LZMA, 0, 25, 1)) && put(build_record_block(KRX_TYPE_RAWI, 1, &rawi, sizeof rawi)) &&
              put(build_record_block(KRX_TYPE_IDNT, 1, &idnt, sizeof idnt)) &&
              put(build_record_block(KRX_TYPE_LENS, 1, &lens, sizeof lens)) &&
              put(build_record_block(KRX_TYPE_WBAL, 1, &wbal, sizeof wbal));
    for (uint32_t i = 0; i < FRAMES && ok; i++) {
        const uint64_t t = 1000 + uint64_t(i) * 40000;
        if (i % 25 == 0)
            ok = put(build_record_block(KRX_TYPE_RTCI, t - 1, &rtci, sizeof rtci)) &&
                 put(build_record_block(KRX_TYPE_EXPO, t - 1, &expo, sizeof expo));
        ok = ok && put(build_vidf(t, i, payload));
    }
    return (fclose(f) == 0) && ok;
}

// The lookup as it was: open the chunk list, load the index file, walk it
// from entry 0 reading every describing block up to frame N.
int walking_lookup(const std::string& path, uint32_t n, frame_headers* out) {
    std::unique_ptr<chunk_list> chunks = load_chunks(path);
    std::unique_ptr<frame_index> index = chunks ? load_index(path) : nullptr;
    return index ? walk_frame_headers(*chunks, *index, n, out) : 0;
}

// The render as it was, without corrections: headers by the walk, then the
// chunk list opened again for the pixels, then the DNG header. The parts
// are allocated afresh, as process_frame's are when no part is pooled.
bool walking_render(const std::string& path, uint32_t n) {
    frame_headers h;
    if (!walking_lookup(path, n, &h)) return false;
    std::unique_ptr<chunk_list> chunks = load_chunks(path);
    if (!chunks) return false;
    const size_t size = size_t(h.rawi.frame_width) * h.rawi.frame_height * 2;
    std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
    std::unique_ptr<uint8_t[]> header(new uint8_t[DNG_HEADER_BYTES]());
    get_image_data(h, chunk_file(*chunks, h.chunk_number), reinterpret_cast<uint16_t*>(data.get()), size);
    build_dng_header(h, header.get(), DNG_HEADER_BYTES, "/bench.KRX", 25.0);
    return true;
}

// process_frame into a record of its own, its parts freed afterwards.
void handle_render(uint32_t n) {
    image_buffer buffer;
    char name[64];
    snprintf(name, sizeof name, "/bench.KRX/bench_%06u.dng", n);
    buffer.path = name;
    process_frame(buffer);
}

template <typename F>
double seconds_per_call(int runs, F f) {
    auto t0 = clock_type::now();
    for (int i = 0; i < runs; i++) f(i);
    return std::chrono::duration<double>(clock_type::now() - t0).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::atoi(option_value(argc, argv, "--runs=", "20").c_str());
    char pattern[] = "/tmp/krx_bench_lookup_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return 1;
    const std::string dir = made;
    const std::string path = dir + "/bench.KRX";
    auto t0 = clock_type::now();
    if (!write_long_recording(path)) {
        fprintf(stderr, "cannot write the recording\n");
        return 1;
    }
    krxfs_config.krx_path = strdup(dir.c_str());
    set_recording_recheck_interval(std::chrono::milliseconds(1000));  // as the mount does
    auto t1 = clock_type::now();
    recording_ptr r = open_recording(path);  // builds and saves the index, walks it once
    const double open_s = std::chrono::duration<double>(clock_type::now() - t1).count();
    printf("recording: %u frames of %ux%u, %u index entries, written in %.1f s\n", r->frame_count(), WIDTH, HEIGHT,
           r->index.entry_count(), std::chrono::duration<double>(t1 - t0).count());
    printf("opening the handle (index build, one walk): %.1f ms\n", open_s * 1e3);

    frame_headers h;
    const uint32_t last = FRAMES - 1;
    const int lookups = runs * 50;
    double handle_first = seconds_per_call(lookups, [&](int) { krx_get_frame_headers(path, 0, &h); });
    double handle_last = seconds_per_call(lookups, [&](int) { krx_get_frame_headers(path, last, &h); });
    double walk_first = seconds_per_call(runs, [&](int) { walking_lookup(path, 0, &h); });
    double walk_last = seconds_per_call(runs, [&](int) { walking_lookup(path, last, &h); });
    printf("header lookup, handle:       first %8.2f us  last %8.2f us  last/first %.2f\n", handle_first * 1e6,
           handle_last * 1e6, handle_last / handle_first);
    printf("header lookup, index walk:   first %8.2f us  last %8.2f us  last/first %.2f\n", walk_first * 1e6,
           walk_last * 1e6, walk_last / walk_first);

    // Alternating, so that both see the same load of the machine.
    std::vector<double> former, handle;
    for (int i = 0; i < runs; i++) {
        former.push_back(seconds_per_call(1, [&](int) { walking_render(path, last - uint32_t(i)); }));
        handle.push_back(seconds_per_call(1, [&](int) { handle_render(last - uint32_t(i)); }));
    }
    const double old_render = median(former), new_render = median(handle);
    printf("1080p render near the end, former path: %7.2f ms\n", old_render * 1e3);
    printf("1080p render near the end, handle:      %7.2f ms  (%.2f x the former)\n", new_render * 1e3,
           new_render / old_render);

    release_recordings();
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
