// The AMaZE demosaic on a 1920 x 1080 mosaic: milliseconds and megapixels
// per second on one thread and with the tiles shared over all cores, beside
// a bilinear demosaic of the same mosaic in the same run. Two mosaics: a
// scene on the 16-bit scale (edges, fine texture, shot noise) and the same
// scene on the 20-bit scale the dual-ISO interpolation feeds in.
//
//   bench_amaze [rounds, default 7]
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "demosaic/amaze.h"

namespace {

constexpr int W = 1920, H = 1080;

struct planes {
    std::vector<float> data;
    std::vector<float*> rows;
    planes() : data(size_t(W) * H) {
        for (int y = 0; y < H; y++) rows.push_back(&data[size_t(y) * W]);
    }
};

planes make_mosaic(float scale) {
    std::mt19937 rng(99);
    std::normal_distribution<float> gauss(0, 1);
    planes m;
    const float gain[2][2] = {{0.55f, 1.0f}, {1.0f, 0.7f}};
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            float level = 4000 + 20000 * (0.5f + 0.5f * std::sin(x * 0.004f) * std::cos(y * 0.006f));
            if (x > 1200 && x < 1500 && y > 200 && y < 600) level = 50000;         // bright window
            if (y > 800 && y < 880) level = 500;                                 // dark bar
            if (x > 300 && x < 700 && y > 300 && y < 700)                        // fine rings
                level += 8000 * std::cos(0.002f * float((x - 500) * (x - 500) + (y - 500) * (y - 500)));
            level *= gain[y & 1][x & 1];
            m.data[size_t(y) * W + x] = std::max(0.0f, level + gauss(rng) * std::sqrt(level * 4 + 100)) * scale;
        }
    return m;
}

// The plainest demosaic: neighbour means, for a baseline.
void bilinear(const planes& in, planes& r, planes& g, planes& b) {
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, W - 1), y = std::clamp(y, 0, H - 1);
        return in.data[size_t(y) * W + x];
    };
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            size_t i = size_t(y) * W + x;
            float c = in.data[i];
            float cross = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) * 0.25f;
            float diag = (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1)) * 0.25f;
            float h = (at(x - 1, y) + at(x + 1, y)) * 0.5f, v = (at(x, y - 1) + at(x, y + 1)) * 0.5f;
            if ((x + y) & 1) {
                g.data[i] = c;
                r.data[i] = y & 1 ? v : h;
                b.data[i] = y & 1 ? h : v;
            } else {
                g.data[i] = cross;
                r.data[i] = y & 1 ? diag : c;
                b.data[i] = y & 1 ? c : diag;
            }
        }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    int cores = std::max(1, std::min(int(std::thread::hardware_concurrency()), amaze_max_threads));
    planes r, g, b;
    struct row {
        const char* name;
        double ms;
    };
    std::vector<row> rows;
    for (float scale : {1.0f, 16.0f}) {
        planes m = make_mosaic(scale);
        std::vector<const float*> in(m.rows.begin(), m.rows.end());
        // The demosaic reports every run on standard output; keep it off the table.
        fflush(stdout);
        int saved = dup(1);
        FILE* quiet = freopen("/dev/null", "w", stdout);
        (void)quiet;
        double base = best_ms(rounds, [&] { bilinear(m, r, g, b); });
        double one = best_ms(rounds, [&] { amaze_demosaic(in.data(), r.rows.data(), g.rows.data(), b.rows.data(), W, H); });
        double all = best_ms(rounds, [&] {
            amaze_demosaic_parallel(in.data(), r.rows.data(), g.rows.data(), b.rows.data(), W, H, cores);
        });
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        rows.push_back({scale == 1 ? "16-bit: bilinear (baseline)" : "20-bit: bilinear (baseline)", base});
        rows.push_back({scale == 1 ? "16-bit: AMaZE, one thread" : "20-bit: AMaZE, one thread", one});
        rows.push_back({scale == 1 ? "16-bit: AMaZE, all cores" : "20-bit: AMaZE, all cores", all});
    }
    printf("1920x1080 mosaic, best of %d rounds; all cores = %d threads\n", rounds, cores);
    printf("%-32s %9s %9s %10s\n", "", "ms", "MP/s", "x bilinear");
    for (size_t k = 0; k < rows.size(); k++) {
        double base = rows[k - k % 3].ms;
        printf("%-32s %9.1f %9.1f %10.1f\n", rows[k].name, rows[k].ms, W * H / 1e3 / rows[k].ms, rows[k].ms / base);
    }
    return 0;
}
