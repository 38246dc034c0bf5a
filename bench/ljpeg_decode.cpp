// Lossless JPEG decoding speed on one core: a 1920 x 1080 14-bit frame is
// encoded once per predictor (6, the recorder's usual choice, and 1), then
// decoded `rounds` times. Reports milliseconds and frames per second against
// playback at 60 frames per second, and the ratio to a plain copy of the
// decoded frame measured in the same run.
//
//   bench_ljpeg_decode [rounds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "container/lossless_jpeg.h"
#include "krx_writer/ljpeg_encoder.h"

namespace {

constexpr int W = 1920, H = 1080, BITS = 14, BLACK = 2048, WHITE = 16200;

// A Bayer scene (soft gradients, a bright window, shot noise) stored the way
// the recorder stores it: the four colour planes as four quadrants.
std::vector<uint16_t> make_frame() {
    std::mt19937 rng(1234);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double colour_gain[2][2] = {{0.55, 1.0}, {1.0, 0.7}};
    std::vector<uint16_t> quadrants(size_t(W) * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double level = 600 + 3000 * (0.5 + 0.5 * std::sin(x * 0.004) * std::cos(y * 0.006));
            if (x > 1200 && x < 1500 && y > 200 && y < 600) level = 9000;
            level *= colour_gain[y & 1][x & 1];
            const double noisy = level + gauss(rng) * std::sqrt(level + 25.0);
            const int qy = (y & 1) * (H / 2) + y / 2, qx = (x & 1) * (W / 2) + x / 2;
            quadrants[size_t(qy) * W + size_t(qx)] = uint16_t(std::clamp(BLACK + noisy, 0.0, double(WHITE)));
        }
    return quadrants;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const std::vector<uint16_t> frame = make_frame();
    std::vector<uint16_t> out(frame.size());

    // Baseline: copying the decoded frame once.
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++) {
        std::memcpy(out.data(), frame.data(), frame.size() * 2);
        asm volatile("" : : "r"(out.data()) : "memory");
    }
    const double copy_ms = seconds_since(start) * 1000 / rounds;
    std::printf("frame %dx%d, %d bits, %d rounds; copy of the frame: %.3f ms\n", W, H, BITS, rounds, copy_ms);

    int failures = 0;
    for (int predictor : {6, 1}) {
        const std::vector<uint8_t> stream = ljpeg_encode(frame.data(), W, H, BITS, predictor);
        double best = 1e9, total = 0;
        for (int r = 0; r < rounds; r++) {
            start = std::chrono::steady_clock::now();
            lossless_jpeg_ptr decoder;
            int w, h, p;
            int result = lossless_jpeg_open(stream.data(), stream.size(), &decoder, &w, &h, &p);
            if (result == LJ92_OK) result = lossless_jpeg_decode(decoder.get(), out.data());
            const double s = seconds_since(start);
            if (result != LJ92_OK || out != frame) {
                std::printf("predictor %d: decoding failed (%d)\n", predictor, result);
                failures++;
                break;
            }
            best = std::min(best, s);
            total += s;
        }
        const double mean_ms = total * 1000 / rounds;
        std::printf("predictor %d: %zu bytes (%.2f bits/sample), mean %.3f ms (%.1f frames/s), best %.3f ms, "
                    "%.1fx the copy, %.2fx the 60 frames/s budget\n",
                    predictor, stream.size(), stream.size() * 8.0 / frame.size(), mean_ms, 1000 / mean_ms,
                    best * 1000, mean_ms / copy_ms, (1000.0 / 60) / mean_ms);
    }
    return failures ? 1 : 0;
}
