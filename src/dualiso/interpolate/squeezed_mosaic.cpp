#include "dualiso/interpolate/squeezed_mosaic.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "demosaic/amaze.h"
#include "dualiso/interpolate/interpolation_rows.h"
#include "dualiso/tables/ev_tables20.h"
#include "settings/usable_cores.h"

namespace {

// Demosaics of several frames run side by side, each on a workspace of its
// own; each shares its tiles out over threads of its own, the cores divided
// among the demosaics under way (the result is the same for any count).
std::atomic<int> demosaics_running{0};
constexpr int DEMOSAIC_THREADS = 8;
constexpr int ROW_SLACK = 16;  // floats after each row of the images

int demosaic_threads(int running) {
    const int cores = std::max(1, int(usable_cores()));
    return std::max(1, std::min(cores / std::max(1, running), DEMOSAIC_THREADS));
}

// The images are not zero-filled as a whole: the demosaic writes every
// pixel of its planes and the packing every packed row; the floats after
// each row and the mosaic rows nothing is packed into are cleared apart.
void clear_slack(float* img, int width, int height, int stride) {
    for (int r = 0; r < height; r++) std::fill(img + size_t(r) * stride + width, img + size_t(r + 1) * stride, 0.0f);
}


}  // namespace

void squeeze_row_map(const int line_is_bright[4], int height, int* rowmap, uint8_t* packed) {
    std::fill(rowmap, rowmap + height, 0);
    std::fill(packed, packed + height, uint8_t(0));
    for (int bright = 0; bright < 2; bright++) {
        int next = -1;
        for (int y = 0; y < height; y++) {
            if (line_is_bright[y % 4] != bright) continue;
            if (next < 0) next = bright ? y + 2 * (height / 4) : y;
            if (next >= height) break;
            rowmap[y] = next++;
            packed[y] = 1;
        }
    }
}

bool demosaic_squeezed(const int32_t* frame, int black, const int line_is_bright[4], const working_description& desc,
                       squeezed_demosaic& out) {
    const int w = desc.width, h = desc.height;
    out.width = w;
    out.height = h;
    out.stride = w + ROW_SLACK;
    const size_t n = size_t(out.stride) * h;
    out.mosaic.reset(n);
    out.red.reset(n);
    out.green.reset(n);
    out.blue.reset(n);
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[h]);
    std::unique_ptr<const float*[]> in_rows(new (std::nothrow) const float*[h]);
    std::unique_ptr<float*[]> out_rows(new (std::nothrow) float*[3 * size_t(h)]);
    if (!out.mosaic || !out.red || !out.green || !out.blue || !packed || !in_rows || !out_rows) return false;
    try {
        out.rowmap.assign(h, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    squeeze_row_map(line_is_bright, h, out.rowmap.data(), packed.get());

    // Mosaic rows no frame row is packed into stay 0.
    std::vector<uint8_t> filled;
    try {
        filled.assign(h, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int y = 0; y < h; y++)
        if (packed[y]) filled[out.rowmap[y]] = 1;
    for (int r = 0; r < h; r++) {
        float* row = out.mosaic.get() + size_t(r) * out.stride;
        if (!filled[r]) std::fill(row, row + w, 0.0f);
    }
    for (float* img : {out.mosaic.get(), out.red.get(), out.green.get(), out.blue.get()}) clear_slack(img, w, h, out.stride);

    for (int y = 0; y < h; y++) {
        if (!packed[y]) continue;
        const int32_t* src = frame + size_t(y) * w;
        float* dst = out.mosaic.get() + size_t(out.rowmap[y]) * out.stride;
        for (int x = 0; x < w; x++)
            dst[x] = float(bayer_colour(y, x) == 1 ? black + (src[x] - black) / 2 : src[x]);
    }

    float** red_rows = out_rows.get();
    float** green_rows = red_rows + h;
    float** blue_rows = green_rows + h;
    for (int r = 0; r < h; r++) {
        const size_t at = size_t(r) * out.stride;
        in_rows[r] = out.mosaic.get() + at;
        red_rows[r] = out.red.get() + at;
        green_rows[r] = out.green.get() + at;
        blue_rows[r] = out.blue.get() + at;
    }
    const int running = ++demosaics_running;
    const bool done =
        amaze_demosaic_parallel(in_rows.get(), red_rows, green_rows, blue_rows, w, h, demosaic_threads(running));
    demosaics_running--;
    out.mosaic.reset();
    if (!done) return false;

    const float black_f = float(black);
    for (int r = 0; r < h; r++)
        for (int x = 0; x < w; x++) {
            red_rows[r][x] = clamp_raw20(red_rows[r][x]);
            green_rows[r][x] = clamp_raw20((green_rows[r][x] - black_f) * 2 + black_f);
            blue_rows[r][x] = clamp_raw20(blue_rows[r][x]);
        }
    return true;
}
