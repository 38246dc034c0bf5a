// The demosaic over the whole frame: tiles in rows top to bottom, each row
// left to right, every tile on a workspace of its own thread.
#include "demosaic/amaze.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

#include "demosaic/amaze_tile.h"

namespace {

using amaze::tile_margin;
using amaze::tile_origin;
using amaze::tile_step;

// Origins of the tiles that write at least one pixel, in tile order.
std::vector<tile_origin> tile_origins(int width, int height) {
    std::vector<tile_origin> tiles;
    for (int top = -tile_margin; top < height; top += tile_step)
        for (int left = -tile_margin; left < width; left += tile_step)
            if (top + 2 * tile_margin < height + tile_margin && left + 2 * tile_margin < width + tile_margin)
                tiles.push_back({top, left});
    return tiles;
}

bool run(const float* const* raw, float* const* red, float* const* green, float* const* blue, int width,
         int height, int threads) {
    printf("AMaZE interpolation ...\n");
    fflush(stdout);
    clock_t start = clock();
    if (width <= 0 || height <= 0) return true;
    std::vector<tile_origin> tiles = tile_origins(width, height);
    threads = std::max(1, std::min({threads, amaze_max_threads, int(tiles.size())}));

    // Workspaces first: with none there is no output; with fewer than asked
    // the tiles go to fewer threads, with the same result.
    std::vector<amaze::workspace> spaces(threads);
    int usable = 0;
    while (usable < threads && amaze::make_workspace(spaces[usable])) usable++;
    if (usable == 0) return false;

    std::atomic<size_t> next{0};
    auto worker = [&](amaze::workspace& ws) {
        for (size_t k; (k = next.fetch_add(1)) < tiles.size();)
            amaze::demosaic_tile(ws, tiles[k], raw, red, green, blue, width, height);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < usable; t++) {
        try {
            pool.emplace_back(worker, std::ref(spaces[t]));
        } catch (const std::system_error&) {
            break;  // the threads already started share the remaining tiles
        }
    }
    worker(spaces[0]);
    for (std::thread& t : pool) t.join();

    printf("Amaze took %.2f s\n", double(clock() - start) / CLOCKS_PER_SEC);
    fflush(stdout);
    return true;
}

}  // namespace

bool amaze_demosaic(const float* const* raw, float* const* red, float* const* green, float* const* blue, int width,
                    int height) {
    return run(raw, red, green, blue, width, height, 1);
}

bool amaze_demosaic_parallel(const float* const* raw, float* const* red, float* const* green, float* const* blue,
                             int width, int height, int threads) {
    return run(raw, red, green, blue, width, height, threads);
}
