// Milliseconds per 1920 x 1080 14-bit frame for each raw correction and for
// all of them in pipeline order, against a plain copy of the frame measured
// in the same run. Content: a smooth scene with edges, shot noise, a few hot
// and cold pixels, faint column gains and a focus-pixel grid with its map.
//
//   bench_corrections [rounds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "container/frame_headers.h"
#include "corrections/bad_pixels.h"
#include "corrections/chroma_smooth.h"
#include "corrections/focus_pixels.h"
#include "corrections/pattern_noise.h"
#include "corrections/raw_tables.h"
#include "corrections/vertical_stripes.h"

namespace {

// Sample values run from 0 to WHITE, with BLACK as the zero of the scene, so 14152 steps are left
// for signal.
constexpr int W = 1920, H = 1080, BLACK = 2048, WHITE = 16200;
constexpr uint32_t MODEL = 0xbe7c4;

// Builds the test frame row by row. The fixed seed makes repeated runs of one build time the same
// pixels.
std::vector<uint16_t> make_frame() {
    std::mt19937 rng(1234);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<uint16_t> px(size_t(W) * H);
    // Indexed by the parity of row and column: even/even sites get 0.55, odd/odd 0.7 and the two
    // mixed sites 1.0, which gives a 2 x 2 colour mosaic.
    const double colour_gain[2][2] = {{0.55, 1.0}, {1.0, 0.7}};
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            // Soft gradients, a bright window and a dark bar with sharp edges.
            double level = 600 + 3000 * (0.5 + 0.5 * std::sin(x * 0.004) * std::cos(y * 0.006));
            if (x > 1200 && x < 1500 && y > 200 && y < 600) level = 9000;
            if (y > 800 && y < 880) level = 120;
            level *= colour_gain[y & 1][x & 1];
            // Columns 3, 11, 19 and so on gain 0.4 percent; at level 9000 and colour gain 1.0 that
            // is 36 steps.
            level *= 1.0 + 0.004 * ((x % 8) == 3);  // faint stripe
            // The spread grows with the signal: level 600 gives a deviation of 25. The level is at
            // least 120 * 0.55 = 66 here, so the root is always of a positive number.
            double noisy = level + gauss(rng) * std::sqrt(level + 25.0);
            // Clamping comes before the cast because converting an out-of-range double to uint16_t
            // is undefined.
            px[size_t(y) * W + x] = uint16_t(std::clamp(BLACK + noisy, 0.0, double(WHITE)));
        }
    // Hot pixels land between 14201 and 16200. Positions may repeat, so 300 is an upper bound.
    for (int i = 0; i < 300; i++) px[rng() % px.size()] = uint16_t(WHITE - rng() % 2000);
    // Cold pixels stay below 1500, hence under BLACK.
    for (int i = 0; i < 100; i++) px[rng() % px.size()] = uint16_t(rng() % 1500);
    return px;
}

frame_headers make_headers() {
    frame_headers fh{};
    fh.rawi.frame_width = W;
    fh.rawi.frame_height = H;
    fh.rawi.raw_width = W;
    fh.rawi.raw_height = H;
    fh.rawi.black_level = BLACK;
    fh.rawi.white_level = WHITE;
    fh.rawi.bits_per_pixel = 14;
    // Size of the frame packed at 14 bits, 3628800 bytes; the samples in memory take 16 bits each,
    // 4147200 bytes.
    fh.rawi.sensor_frame_bytes = W * H * 14 / 8;
    fh.idnt.camera_model = MODEL;
    return fh;
}

// Returns the path of the map, or an empty string on failure. The file name repeats the hex digits
// of MODEL and the frame size, so it has to change along with those constants.
std::string write_focus_map() {
    char dir[] = "/tmp/krxfs_bench_fpm_XXXXXX";
    if (!mkdtemp(dir)) return "";
    std::string path = std::string(dir) + "/" + "be7c4_1920x1080.fpm";
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return "";
    // 180 rows of 240 points make 43200 entries, each written as x, then y.
    for (int y = 1; y < H; y += 6)
        for (int x = 2; x < W; x += 8) fprintf(f, "%d %d\n", x, y);
    // Closing flushes the last entries to disk before the directory is announced.
    fclose(f);
    set_focus_pixel_map_directory(dir);
    return path;
}

struct result {
    const char* name;
    double ms;
};

// Best of `rounds` runs, each on a fresh copy of the frame (the copy is not
// timed).
double time_ms(const std::vector<uint16_t>& frame, int rounds, const std::function<void(uint16_t*)>& run) {
    std::vector<uint16_t> work(frame.size());
    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        // The corrections work in place, so without this copy later rounds would time an already
        // corrected frame.
        std::copy(frame.begin(), frame.end(), work.begin());
        auto t0 = std::chrono::steady_clock::now();
        run(work.data());
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 here and is raised to one round below.
    int rounds = argc > 1 ? atoi(argv[1]) : 15;
    if (rounds < 1) rounds = 1;
    // The results are dropped; calling these ahead of the measurements keeps any first-call work
    // out of them.
    get_raw2ev_double(0);
    get_raw2ev(0);
    get_ev2raw();

    const std::vector<uint16_t> frame = make_frame();
    const frame_headers fh = make_headers();
    const std::string map_path = write_focus_map();
    const size_t n = frame.size();

    // Stripe gains are estimated once per recording; the per-frame cost is
    // the application.
    stripe_record stripe_gains;
    stripe_record* stripes = &stripe_gains;
    auto t0 = std::chrono::steady_clock::now();
    estimate_stripe_gains(fh, stripes, frame.data());
    double estimate_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    // Pattern noise prints a progress line per frame; keep it off the report.
    fflush(stdout);
    // Keeps the real standard output open under a second descriptor while stdout points at
    // /dev/null.
    int saved_stdout = dup(1);
    FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;

    std::vector<uint16_t> sink(n);
    std::vector<result> results;
    // This entry must stay first: the report divides each time by results[0].ms.
    results.push_back({"plain copy (baseline)", time_ms(frame, rounds, [&](uint16_t* img) {
                           memcpy(sink.data(), img, n * 2);
                       })});
    results.push_back({"bad pixels", time_ms(frame, rounds, [&](uint16_t* img) { repair_bad_pixels(fh, img, false); })});
    results.push_back({"really bad pixels", time_ms(frame, rounds, [&](uint16_t* img) { repair_bad_pixels(fh, img, true); })});
    // A third of the rounds, 5 of the default 15. The lower bound of 1 matters for rounds below 3,
    // where the division gives 0 and nothing would be timed.
    results.push_back({"pattern noise", time_ms(frame, std::max(1, rounds / 3), [&](uint16_t* img) {
                           remove_pattern_noise(img, W, H, WHITE);
                       })});
    results.push_back({"focus pixels", time_ms(frame, rounds, [&](uint16_t* img) { repair_focus_pixels(fh, img, 0); })});
    results.push_back({"focus pixels (horizontal)", time_ms(frame, rounds, [&](uint16_t* img) { repair_focus_pixels(fh, img, 1); })});
    for (int method : {2, 3, 5}) {
        static const char* names[] = {"chroma smoothing 2x2", "chroma smoothing 3x3", "chroma smoothing 5x5"};
        // Maps methods 2, 3 and 5 to name indices 0, 1 and 2.
        results.push_back({names[method == 2 ? 0 : method == 3 ? 1 : 2],
                           time_ms(frame, rounds, [&](uint16_t* img) { apply_chroma_smoothing(fh, img, method); })});
    }
    results.push_back({"vertical stripes (apply)", time_ms(frame, rounds, [&](uint16_t* img) {
                           correct_vertical_stripes(fh, stripes, img, n);
                       })});
    // Each step receives the output of the one before, while the stripe gains still come from the
    // uncorrected frame.
    results.push_back({"all (bad, pattern, focus, 3x3, stripes)", time_ms(frame, std::max(1, rounds / 3), [&](uint16_t* img) {
                           repair_bad_pixels(fh, img, false);
                           remove_pattern_noise(img, W, H, WHITE);
                           repair_focus_pixels(fh, img, 0);
                           apply_chroma_smoothing(fh, img, 3);
                           correct_vertical_stripes(fh, stripes, img, n);
                       })});

    // Flushing first sends buffered progress lines to /dev/null; after the dup2 they would land in
    // the report.
    fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);

    printf("1920x1080 14-bit frame, best of %d rounds, one thread\n", rounds);
    printf("%-42s %10s %10s\n", "correction", "ms/frame", "x copy");
    for (const auto& r : results) printf("%-42s %10.3f %10.1f\n", r.name, r.ms, r.ms / results[0].ms);
    // Timed in a single run, so it has no ratio to the copy.
    printf("%-42s %10.3f %10s\n", "vertical stripes (estimate, once per clip)", estimate_ms, "");
    release_focus_pixel_maps();
    if (!map_path.empty()) {
        // The file goes first because rmdir only removes an empty directory.
        unlink(map_path.c_str());
        rmdir(map_path.substr(0, map_path.rfind('/')).c_str());
    }
    return 0;
}
