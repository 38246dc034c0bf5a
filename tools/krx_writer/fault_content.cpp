// Pixel sources with sensor faults for the recording writer.
#include "krx_writer/fault_content.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "krx_writer/sample_hash.h"

namespace {

// Makes functions that compute one raw sample on demand from frame, x and y. Bad pixels, focus
// sites, speckle and line offsets start from the finished sample of the plain scene; column gains
// and flicker scale the scene level before noise is added. All results pass through
// clamp_sample(), which rounds and limits them to between 0 and the higher of the two levels, at
// most 65535. Variation comes from hashing coordinates with a seed, so samples can be asked for in
// any order. Each source holds copies of its settings and may outlive the caller's.
uint16_t clamp_sample(const fault_scene& scene, double value) {
    double hi = std::max(scene.white_level, scene.black_level);
    return uint16_t(std::clamp(value + 0.5, 0.0, std::min(hi, 65535.0)));
}

// Level above black of the fault-free scene, before noise.
double scene_level(const fault_scene& scene, uint32_t x, uint32_t y) {
    static const double colour[2][2] = {{0.8, 1.0}, {1.0, 0.9}};  // red, green / green, blue
    // The ramp rises over 1024 columns and then starts again, whatever the frame width. With the
    // default scene, x = 512 and y = 0 give (1200 + 200) * 0.8 = 1120 above black.
    double across = scene.gradient * (double(x % 1024) / 1024.0);
    return (scene.level + across) * colour[y & 1][x & 1];
}

double scene_noise(const fault_scene& scene, uint32_t frame, uint32_t x, uint32_t y) {
    if (scene.noise == 0) return 0.0;
    // Sum of four uniforms: close enough to a normal distribution.
    uint32_t h = hash4(scene.seed, frame, x, y);
    double u = 0;
    for (int i = 0; i < 4; i++) {
        u += double(h & 0xff) / 255.0;
        h = mix(h);
    }
    // Four uniforms sum to a mean of 2 with a standard deviation of about 0.577. Subtracting 2 and
    // multiplying by 1.73 brings that to 0 and 1, so scene.noise is the standard deviation in raw
    // units. The extremes are about 3.46 times that, or 34.6 for a noise of 10.
    return (u - 2.0) * 1.73 * scene.noise;
}

}  // namespace

uint16_t scene_sample(const fault_scene& scene, uint32_t frame, uint32_t x, uint32_t y) {
    return clamp_sample(scene, scene.black_level + scene_level(scene, x, y) + scene_noise(scene, frame, x, y));
}

krx_pixel_source plain_scene(const fault_scene& scene) {
    return [scene](uint32_t frame, uint32_t x, uint32_t y) { return scene_sample(scene, frame, x, y); };
}

std::vector<bad_pixel> place_bad_pixels(uint32_t width, uint32_t height, int count_each, uint32_t seed) {
    std::vector<bad_pixel> out;
    // Below 17 the margins leave no pixel to choose, and the remainder by width - 16 or height -
    // 16 would divide by zero or wrap around.
    if (width < 17 || height < 17) return out;
    const bad_pixel_kind kinds[] = {bad_pixel_kind::hot, bad_pixel_kind::cold, bad_pixel_kind::stuck};
    // One counter serves all three kinds. It feeds the hash, so each attempt gets a new position,
    // and it ends the search at 100000 when a crowded frame has no room left. The list can then
    // hold fewer pixels than asked for.
    uint32_t tries = 0;
    for (bad_pixel_kind kind : kinds)
        for (int n = 0; n < count_each && tries < 100000; tries++) {
            uint32_t h = hash4(seed, tries, width, height);
            // For a width of 64 this gives 8 to 55, which leaves eight columns free on either
            // side.
            uint32_t x = 8 + h % (width - 16);
            uint32_t y = 8 + mix(h) % (height - 16);
            bool near = std::any_of(out.begin(), out.end(), [&](const bad_pixel& p) {
                // A candidate is refused only if it is close in both directions: 4 and 4 apart is
                // too near, 5 and 0 is allowed.
                return std::abs(int(p.x) - int(x)) < 5 && std::abs(int(p.y) - int(y)) < 5;
            });
            if (near) continue;
            out.push_back({x, y, kind});
            n++;
        }
    return out;
}

krx_pixel_source bad_pixel_content(const fault_scene& scene, std::vector<bad_pixel> pixels) {
    // The search in the source below needs this order, row first and then column, and its
    // comparison must stay the same as this one.
    std::sort(pixels.begin(), pixels.end(),
              [](const bad_pixel& a, const bad_pixel& b) { return std::make_pair(a.y, a.x) < std::make_pair(b.y, b.x); });
    return [scene, pixels](uint32_t frame, uint32_t x, uint32_t y) -> uint16_t {
        auto it = std::lower_bound(pixels.begin(), pixels.end(), std::make_pair(y, x),
                                   [](const bad_pixel& p, const std::pair<uint32_t, uint32_t>& key) {
                                       return std::make_pair(p.y, p.x) < key;
                                   });
        uint16_t v = scene_sample(scene, frame, x, y);
        // lower_bound() returns the first entry not before the position, which may be a later
        // pixel or the end, so an exact match has to be checked.
        if (it == pixels.end() || it->x != x || it->y != y) return v;
        switch (it->kind) {
            // The level above black is multiplied by six: a sample of 3000 over a black of 2048
            // becomes 2048 + 6 * 952 = 7760.
            case bad_pixel_kind::hot: return clamp_sample(scene, scene.black_level + 6.0 * (v - scene.black_level));
            case bad_pixel_kind::cold: return clamp_sample(scene, scene.black_level - 400.0);
            case bad_pixel_kind::stuck: return clamp_sample(scene, scene.white_level);
        }
        return v;
    };
}

bool is_focus_site(const focus_grid& grid, uint32_t x, uint32_t y) {
    // A period of 0 means no sites at all, and it must not reach the remainder below.
    if (grid.period_x == 0 || grid.period_y == 0) return false;
    // The comparisons with the offsets come first because the unsigned subtractions would wrap for
    // pixels left of or above the first site.
    return x >= grid.offset_x && y >= grid.offset_y && (x - grid.offset_x) % grid.period_x == 0 &&
           (y - grid.offset_y) % grid.period_y == 0;
}

krx_pixel_source focus_pixel_content(const fault_scene& scene, const focus_grid& grid) {
    return [scene, grid](uint32_t frame, uint32_t x, uint32_t y) -> uint16_t {
        uint16_t v = scene_sample(scene, frame, x, y);
        return is_focus_site(grid, x, y) ? clamp_sample(scene, double(v) + grid.excess) : v;
    };
}

bool write_focus_pixel_map(const std::string& directory, uint32_t camera_model, int raw_width, int raw_height,
                           const focus_grid& grid, uint32_t width, uint32_t height, uint16_t window_x,
                           uint16_t window_y, std::string* error, std::string* path) {
    char name[64];
    // The model is written in hexadecimal and the sizes in decimal, so model 0x1a with 100 x 50
    // gives 1a_100x50.fpm.
    snprintf(name, sizeof name, "%x_%ix%i.fpm", camera_model, raw_width, raw_height);
    std::string file = directory.empty() ? std::string(name) : directory + "/" + name;
    FILE* f = fopen(file.c_str(), "w");
    if (!f) {
        if (error) *error = "cannot create " + file + ": " + strerror(errno);
        return false;
    }
    // The frame's origin in the readout, as the repair places it.
    const uint32_t ox = (uint32_t(window_x) + 7) & ~7u;
    // y is rounded down to an even row, while x above is rounded up to a multiple of 8. For a
    // window at 9, 5 the origin is 16, 4, and a site at 2, 1 is written as "18 5".
    const uint32_t oy = uint32_t(window_y) & ~1u;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            if (is_focus_site(grid, x, y)) fprintf(f, "%u %u\n", x + ox, y + oy);
    // The error flag must be read before fclose(), after which the stream is gone. The close can
    // fail too, when the last buffered lines are written.
    bool ok = !ferror(f);
    if (fclose(f) != 0) ok = false;
    if (!ok && error) *error = "cannot write " + file;
    if (ok && path) *path = file;
    return ok;
}

bool is_speckle_cell(const chroma_speckle& speckle, uint32_t seed, uint32_t cell_x, uint32_t cell_y) {
    // The frame number is not part of the hash, so the same cells are speckled in every frame.
    // one_in = 0 turns speckle off and never reaches the remainder.
    return speckle.one_in > 0 && hash4(seed ^ 0x5bec1e, cell_x, cell_y, 17) % speckle.one_in == 0;
}

krx_pixel_source chroma_speckle_content(const fault_scene& scene, const chroma_speckle& speckle) {
    return [scene, speckle](uint32_t frame, uint32_t x, uint32_t y) -> uint16_t {
        uint16_t v = scene_sample(scene, frame, x, y);
        // Red sites have even x and y, blue ones odd x and y, so equal parity leaves out the
        // greens.
        bool chroma_site = (x & 1) == (y & 1);
        uint32_t cx = x / 2, cy = y / 2;
        if (!chroma_site || !is_speckle_cell(speckle, scene.seed, cx, cy)) return v;
        // Cells alternate like a chessboard between red and blue. Pixel 2, 2 lies in cell 1, 1,
        // whose sum is even, so its red site can be raised while the blue one at 3, 3 stays as it
        // is.
        bool blue_cell = ((cx + cy) & 1) != 0;
        bool blue_site = (x & 1) != 0;
        return blue_cell == blue_site ? clamp_sample(scene, double(v) + speckle.excess) : v;
    };
}

krx_pixel_source column_gain_content(const fault_scene& scene, const double (&gains)[8]) {
    std::vector<double> g(gains, gains + 8);
    return [scene, g](uint32_t frame, uint32_t x, uint32_t y) -> uint16_t {
        // The gain applies to the scene level only, so neither black nor the noise is scaled: a
        // gain of 1.1 turns a level of 1000 into 1100 before noise.
        double above = scene_level(scene, x, y) * g[x % 8] + scene_noise(scene, frame, x, y);
        return clamp_sample(scene, scene.black_level + above);
    };
}

krx_pixel_source line_offset_content(const fault_scene& scene, std::vector<line_offset> columns,
                                     std::vector<line_offset> rows) {
    return [scene, columns, rows](uint32_t frame, uint32_t x, uint32_t y) -> uint16_t {
        double v = scene_sample(scene, frame, x, y);
        // Offsets add up: a pixel where a listed column and row cross gets both, and repeated
        // entries for one index are summed. The limits are applied after the last one.
        for (const auto& c : columns)
            if (c.index == x) v += c.offset;
        for (const auto& r : rows)
            if (r.index == y) v += r.offset;
        return clamp_sample(scene, v);
    };
}

krx_pixel_source flicker_content(const fault_scene& scene, std::vector<double> frame_gains) {
    // A single gain of 1 keeps the remainder below from dividing by zero and makes the result the
    // same as the plain scene.
    if (frame_gains.empty()) frame_gains.push_back(1.0);
    return [scene, frame_gains](uint32_t frame, uint32_t x, uint32_t y) -> uint16_t {
        // The list repeats: with three gains, frame 4 uses the second one.
        double gain = frame_gains[frame % frame_gains.size()];
        double above = scene_level(scene, x, y) * gain + scene_noise(scene, frame, x, y);
        return clamp_sample(scene, scene.black_level + above);
    };
}
