// Bytes as a focus pixel map file: loads it for its camera model and
// readout size, then repairs small frames with it, whole-readout and
// cropped, in both the four-direction and the horizontal-only mode.
#include <cstdint>
#include <vector>

#include "container/frame_headers.h"
#include "corrections/focus_pixels.h"
#include "fuzz_temp_dir.h"

namespace {

constexpr uint32_t MODEL = 0x80000285;
constexpr int RAW_WIDTH = 72;
constexpr int RAW_HEIGHT = 48;
constexpr int BLACK = 2048;

struct frame_shape {
    uint16_t width, height;
    uint16_t window_x, window_y;
};

// The whole readout, a crop whose origin is rounded (x up to 8, y down to
// even), and frames too narrow or too low for any interior pixel.
const frame_shape shapes[] = {
    {RAW_WIDTH, RAW_HEIGHT, 0, 0},
    {40, 20, 13, 7},
    {5, 30, 30, 2},
    {64, 3, 1, 40},
};

const std::string& map_path() {
    static const std::string path = [] {
        set_focus_pixel_map_directory(fuzz_temp_dir().c_str());
        char name[64];
        snprintf(name, sizeof name, "%x_%ix%i.fpm", MODEL, RAW_WIDTH, RAW_HEIGHT);
        return fuzz_temp_dir() + "/" + name;
    }();
    return path;
}

// Samples over the whole 16-bit range, below black and clipped ones too.
std::vector<uint16_t> test_image(const frame_shape& s) {
    std::vector<uint16_t> image(size_t(s.width) * s.height);
    uint32_t state = 12345;
    for (uint16_t& v : image) {
        state = state * 1103515245u + 12345u;
        uint32_t r = state >> 16;
        v = r % 7 == 0 ? uint16_t(r) : r % 11 == 0 ? uint16_t(BLACK) : uint16_t(BLACK + r % 12000);
    }
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_write_file(map_path(), data, size)) return 0;
    for (const frame_shape& s : shapes) {
        frame_headers h{};
        h.idnt.camera_model = MODEL;
        h.rawi.raw_width = RAW_WIDTH;
        h.rawi.raw_height = RAW_HEIGHT;
        h.rawi.frame_width = s.width;
        h.rawi.frame_height = s.height;
        h.rawi.black_level = BLACK;
        h.rawi.white_level = 15000;
        h.vidf.window_x = s.window_x;
        h.vidf.window_y = s.window_y;
        if (!load_focus_pixel_maps(h)) break;
        for (int horizontal_only : {0, 1}) {
            std::vector<uint16_t> image = test_image(s);
            repair_focus_pixels(h, image.data(), horizontal_only);
        }
    }
    // Maps are loaded once per key: forget this one so the next input is read.
    release_focus_pixel_maps();
    return 0;
}
