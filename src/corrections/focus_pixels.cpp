// Focus pixel maps: per camera model and readout size, a text file lists
// the pixels that phase-detection sites spoil; they are interpolated from
// same-colour neighbours in the EV domain.
#include "corrections/focus_pixels.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "corrections/raw_tables.h"

namespace {

// More points than this are not a map of one sensor; the rest of such a
// file is ignored rather than filling memory.
constexpr uint32_t MAX_FOCUS_POINTS = 1u << 22;

// One lock over the list, held for lookup, creation and loading, so that
// each key is loaded once. Records are never moved or freed before
// shutdown, so a render keeps using its record after the lock is released.
std::mutex map_lock;
std::vector<std::unique_ptr<focus_pixel_map>> map_list;
std::string map_directory;

bool grow_points(focus_pixel_map* map) {
    uint32_t capacity = map->point_capacity ? map->point_capacity * 2 : 32;
    std::unique_ptr<focus_point[]> bigger(new (std::nothrow) focus_point[capacity]);
    if (!bigger) return false;
    if (map->point_count) memcpy(bigger.get(), map->points.get(), map->point_count * sizeof(focus_point));
    map->points = std::move(bigger);
    map->point_capacity = capacity;
    return true;
}

// One integer as a "%i" conversion reads it (sign, then decimal, 0x hex or
// 0 octal), from a whitespace-separated token. False at the end of the
// file, on a read error, or when the token is not wholly an integer.
bool read_integer(FILE* file, int32_t* value, bool* read_error) {
    char token[64];
    if (fscanf(file, "%63s", token) != 1) {
        *read_error = ferror(file) != 0;
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(token, &end, 0);
    if (end == token || *end != '\0') return false;
    // Values beyond 32 bits lie outside every frame; keep them outside.
    if (errno == ERANGE || v > INT32_MAX) v = v < 0 ? INT32_MIN : INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *value = int32_t(v);
    return true;
}

void load_points(focus_pixel_map* map, FILE* file, const std::string& path) {
    printf("Loading focus pixel map '%s'...\n", path.c_str());
    if (!grow_points(map)) {
        fprintf(stderr, "malloc error\n");
        return;
    }
    for (;;) {
        focus_point p;
        bool read_error = false;
        // A pair that is not two integers ends the map with the points so far.
        if (!read_integer(file, &p.x, &read_error) || !read_integer(file, &p.y, &read_error)) {
            if (read_error) fprintf(stderr, "load_focus_pixel_maps: file error: %s\n", strerror(errno));
            return;
        }
        if (map->point_count == MAX_FOCUS_POINTS) {
            fprintf(stderr, "load_focus_pixel_maps: '%s' holds more than %u points, the rest is ignored\n",
                    path.c_str(), MAX_FOCUS_POINTS);
            return;
        }
        if (map->point_count == map->point_capacity && !grow_points(map)) {
            fprintf(stderr, "malloc error\n");
            map->point_count = 0;
            return;
        }
        map->points[map->point_count++] = p;
    }
}

const focus_pixel_map* find_or_load(uint32_t model, int32_t raw_width, int32_t raw_height) {
    std::lock_guard<std::mutex> guard(map_lock);
    for (const std::unique_ptr<focus_pixel_map>& m : map_list) {
        if (m->camera_model == model && m->raw_width == raw_width && m->raw_height == raw_height)
            return m->point_count > 0 ? m.get() : nullptr;
    }
    // The record stays, even empty, so that a missing file is looked for
    // only once per key.
    std::unique_ptr<focus_pixel_map> made(new (std::nothrow) focus_pixel_map{model, raw_width, raw_height, 0, 0, nullptr});
    if (!made) {
        fprintf(stderr, "malloc error\n");
        return nullptr;
    }
    map_list.push_back(std::move(made));
    focus_pixel_map* map = map_list.back().get();

    char name[64];
    snprintf(name, sizeof name, "%x_%ix%i.fpm", model, raw_width, raw_height);
    std::string path = map_directory.empty() ? std::string(name) : map_directory + "/" + name;
    FILE* file = fopen(path.c_str(), "r");
    if (!file) return nullptr;
    load_points(map, file, path);
    fclose(file);
    return map->point_count > 0 ? map : nullptr;
}

struct ev_frame {
    const uint16_t* image;
    const int* raw2ev;
    int64_t at(size_t i) const { return raw2ev[image[i]]; }
};

// The interpolations take 64-bit gradients and sums: a neighbour exactly at
// black has the table's most negative entry, which then simply counts as a
// very large gradient and a very dark sample instead of overflowing.
//
// The weights are 256ths that would sum to 256 but for truncation, which
// loses up to 3 of them; as weights of EV values (about ten stops) that
// darkens the result by up to a tenth of a stop even when every sample is
// equal. The lost part goes to the weight of the smallest gradient, so the
// weights sum to 256 and equal samples come back unchanged.
void complete_weights(int64_t* q, const int64_t* d, int n) {
    int64_t sum = 0;
    int smallest = 0;
    for (int k = 0; k < n; k++) {
        sum += q[k];
        if (d[k] < d[smallest]) smallest = k;
    }
    q[smallest] += 256 - sum;
}

int64_t four_direction(const ev_frame& f, size_t i, long w, bool* flat) {
    // South, north, west, east: gradients and the samples two away.
    const int64_t d[4] = {std::llabs(f.at(i + w) - f.at(i + 3 * w)), std::llabs(f.at(i - w) - f.at(i - 3 * w)),
                          std::llabs(f.at(i - 1) - f.at(i - 3)), std::llabs(f.at(i + 1) - f.at(i + 3))};
    const int64_t sample[4] = {f.at(i + 2 * w), f.at(i - 2 * w), f.at(i - 2), f.at(i + 2)};
    const int64_t t = d[0] + d[1] + d[2] + d[3];
    *flat = t == 0;
    if (*flat) return 0;
    int64_t q[4];
    for (int k = 0; k < 4; k++) q[k] = ((t - d[k]) * 256) / (3 * t);
    complete_weights(q, d, 4);
    int64_t e = 0;
    for (int k = 0; k < 4; k++) e += (q[k] * sample[k]) >> 8;
    return e;
}

// Along one line through i: neighbours at +-step (gradients at 1 and 3
// steps, samples at 2 steps); each sample is weighted by the gradient on
// the other side.
int64_t along_line(const ev_frame& f, size_t i, long step, bool* flat) {
    const int64_t d[2] = {std::llabs(f.at(i - step) - f.at(i - 3 * step)),
                          std::llabs(f.at(i + step) - f.at(i + 3 * step))};
    const int64_t t = d[0] + d[1];
    *flat = t == 0;
    if (*flat) return 0;
    int64_t q[2] = {d[1] * 256 / t, d[0] * 256 / t};  // for the samples before and after
    const int64_t gradient_of[2] = {d[0], d[1]};
    complete_weights(q, gradient_of, 2);
    return ((q[0] * f.at(i - 2 * step)) >> 8) + ((q[1] * f.at(i + 2 * step)) >> 8);
}

}  // namespace

void set_focus_pixel_map_directory(const char* directory) {
    std::lock_guard<std::mutex> guard(map_lock);
    map_directory = directory ? directory : "";
}

const focus_pixel_map* load_focus_pixel_maps(const frame_headers& headers) {
    return find_or_load(headers.idnt.camera_model, headers.rawi.raw_width, headers.rawi.raw_height);
}

void release_focus_pixel_maps() {
    std::lock_guard<std::mutex> guard(map_lock);
    map_list.clear();
}

void repair_focus_pixels(const frame_headers& headers, uint16_t* image, int horizontal_only) {
    const focus_pixel_map* map = load_focus_pixel_maps(headers);
    if (!map) return;
    const int black = headers.rawi.black_level;
    const int* raw2ev = get_raw2ev(black);
    if (!raw2ev) {
        fprintf(stderr, "raw2ev LUT error\n");
        return;
    }
    const int* ev2raw = get_ev2raw();
    const long w = headers.rawi.frame_width;
    const long h = headers.rawi.frame_height;
    // The frame's origin in the readout: x rounded up to a multiple of 8,
    // y down to even.
    const long ox = (long(headers.vidf.window_x) + 7) & ~7L;
    const long oy = long(headers.vidf.window_y) & ~1L;
    const ev_frame f{image, raw2ev};

    for (uint32_t n = 0; n < map->point_count; n++) {
        const long x = long(map->points[n].x) - ox;
        const long y = long(map->points[n].y) - oy;
        if (x < 0 || x >= w || y < 0 || y >= h) continue;
        const size_t i = size_t(x + y * w);
        bool flat = false;
        int64_t e = 0;
        size_t flat_source = i + 2;
        if (x >= 3 && x <= w - 4 && y >= 3 && y <= h - 4) {
            e = horizontal_only ? along_line(f, i, 1, &flat) : four_direction(f, i, w, &flat);
        } else {
            if (i == 0) continue;
            const bool x_border = x <= 3 || x >= w - 3;
            const bool y_border = y <= 3 || y >= h - 3;
            if (x_border && !y_border && !horizontal_only) {
                e = along_line(f, i, w, &flat);
                flat_source = i + 2 * w;
            } else if (!x_border && y_border) {
                e = along_line(f, i, 1, &flat);
            } else {
                // A same-colour pixel from inside the row, when the row has one.
                if (x <= 3) {
                    if (x + 2 < w) image[i] = image[i + 2];
                } else if (x >= 2) {
                    image[i] = image[i - 2];
                }
                continue;
            }
        }
        image[i] = flat ? image[flat_source] : ev_to_raw(ev2raw, e, black);
    }
}
