// Dual-ISO recordings of the writer's chart and what the end-to-end tests
// measure on the frames that come back through the mount: raw values as a
// real decoder extracts them, put back on the dark rows' scale and compared
// with the chart's true signal.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "krx_writer/scene_capture.h"
#include "support/mount_fixture.h"
#include "support/raw_decoder_tools.h"

// A mount test that reads its frames back with the raw decoders: they must
// be installed.
class dual_iso_decoder_mount_test : public mount_test {
protected:
    void SetUp() override {
        mount_test::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"dcraw", "dcraw_emu", "raw-identify"})
            if (!tool_available(tool)) FAIL() << tool << " is not installed";
    }
};

struct dual_case {
    const char* name;
    int pattern;
    double gap_ev;
    bool green_blue;
    int black_delta;
};

// All four line patterns, both Bayer phases, gaps from 2.5 to 4 stops.
const dual_case DUAL_CASES[] = {
    {"p0_rggb", 0, 3.0, false, 4},
    {"p1_gbrg", 1, 4.0, true, -3},
    {"p2_rggb", 2, 2.5, false, 0},
    {"p3_gbrg", 3, 3.5, true, 2},
};

// One dual-ISO recording of the chart with everything a test compares
// against: the capture, the chart's patches and the true signal.
struct dual_scene {
    dual_case c;
    uint16_t width, height;
    scene_capture shot;
    krx_recording_plan plan;  // path <name>.KRX, relative to the source directory
    std::vector<chart_patch> patches;
    std::vector<float> truth;  // scene_signal()

    // `adjust` changes the plan's and the capture's defaults (levels, bit
    // depth, noise) before the recording is made.
    using adjustment = std::function<void(krx_recording_plan&, scene_capture&)>;
    dual_scene(const dual_case& kind, const std::string& name, uint16_t w, uint16_t h, uint32_t frames = 2,
               const adjustment& adjust = nullptr)
        : c(kind), width(w), height(h) {
        shot.dual_iso = true;
        shot.line_pattern = c.pattern;
        shot.iso_gap_ev = c.gap_ev;
        shot.green_blue_first = c.green_blue;
        shot.black_delta = c.black_delta;
        shot.read_noise = 6;
        shot.bright_read_noise = 8;
        plan.path = name + ".KRX";
        plan.width = w;
        plan.height = h;
        plan.frame_count = frames;
        plan.iso = 100;
        if (adjust) adjust(plan, shot);
        plan.pixels = scene_content(plan, scene_chart(), shot);
        patches = chart_patches(scene_chart(), w, h);
        truth = scene_signal(plan, scene_chart(), shot);
    }
    const chart_patch& patch(const std::string& name) const { return *find_patch(patches, name); }
};

// A frame as a real decoder reads it: dcraw's raw values (no scaling) and
// the black level LibRaw finds in the header.
struct raw_frame {
    int width = 0, height = 0;
    std::vector<uint16_t> samples;
    int black = -1;
};

inline raw_frame open_raw(const std::string& dng) {
    raw_frame f;
    f.samples = read_pgm16(run_tool("dcraw -D -4 -j -t 0 -c '" + dng + "' 2>/dev/null"), &f.width, &f.height);
    std::string info = run_tool("raw-identify -v '" + dng + "' 2>&1");
    size_t at = info.find("\nblack: ");
    if (at != std::string::npos) f.black = atoi(info.c_str() + at + 8);
    return f;
}

// Signal of every photosite on the dark rows' scale, above black:
// for an output frame (v - black) / scale, for the recorded frame one
// exposure's rows (the other rows NaN) with that exposure undone.
inline std::vector<double> output_signal(const raw_frame& f, double scale) {
    std::vector<double> out(f.samples.size());
    for (size_t i = 0; i < out.size(); i++) out[i] = (double(f.samples[i]) - f.black) / scale;
    return out;
}

inline std::vector<double> exposure_signal(const dual_scene& s, const std::vector<uint16_t>& recorded, bool bright) {
    std::vector<double> out(recorded.size(), NAN);
    for (size_t i = 0; i < out.size(); i++) {
        uint32_t y = uint32_t(i / s.width);
        if (row_is_bright(s.shot, y) != bright) continue;
        double above = double(recorded[i]) - s.plan.black_level;
        out[i] = bright ? (above - s.shot.black_delta) / std::exp2(s.shot.iso_gap_ev) : above;
    }
    return out;
}

struct sample_stats {
    double mean = 0, sd = 0;
    size_t n = 0;
};

inline sample_stats stats_of(const std::vector<double>& v) {
    sample_stats s;
    s.n = v.size();
    if (v.empty()) return s;
    for (double x : v) s.mean += x;
    s.mean /= double(v.size());
    double sq = 0;
    for (double x : v) sq += (x - s.mean) * (x - s.mean);
    s.sd = std::sqrt(sq / double(v.size()));
    return s;
}

// Values of `signal` over a patch, `inset` pixels in from its edges, at the
// photosites that `keep` accepts (NaN entries skipped).
inline std::vector<double> patch_values(const std::vector<double>& signal, uint32_t width, const chart_patch& p,
                                        uint32_t inset, const std::function<bool(uint32_t, uint32_t)>& keep) {
    std::vector<double> out;
    for (uint32_t y = p.y0 + inset; y + inset < p.y1; y++)
        for (uint32_t x = p.x0 + inset; x + inset < p.x1; x++) {
            double v = signal[size_t(y) * width + x];
            if (!std::isnan(v) && keep(x, y)) out.push_back(v);
        }
    return out;
}

// Banding on a flat patch: for every colour, the mean of each line group
// (row mod 4) against the mean of all four. Empty when the groups agree
// within `relative` of the level plus `absolute` plus four standard errors;
// otherwise a description of the first group that does not.
inline std::string line_group_banding(const std::vector<double>& signal, const dual_scene& scene,
                                      const chart_patch& p, double relative, double absolute) {
    for (int colour = 0; colour < 3; colour++) {
        auto of_colour = [&](uint32_t x, uint32_t y) { return photosite_colour(scene.shot, x, y) == colour; };
        sample_stats all = stats_of(patch_values(signal, scene.width, p, 4, of_colour));
        for (uint32_t g = 0; g < 4; g++) {
            sample_stats s = stats_of(patch_values(signal, scene.width, p, 4, [&](uint32_t x, uint32_t y) {
                return y % 4 == g && of_colour(x, y);
            }));
            if (s.n == 0) continue;  // red and blue sit on every other row only
            double allowed = relative * std::fabs(all.mean) + absolute + 4 * s.sd / std::sqrt(double(s.n));
            if (std::fabs(s.mean - all.mean) > allowed)
                return p.name + ": colour " + std::to_string(colour) + " line group " + std::to_string(g) +
                       " mean " + std::to_string(s.mean) + " against " + std::to_string(all.mean);
        }
    }
    return "";
}

// The stops of true signal (bins [2^k, 2^(k+1)), k = -2 .. 13) over which a
// frame's signal follows the truth: at the photosites that `use` accepts
// and that have a value, the bin's mean is within 10 % (plus a quarter of a
// raw unit) of the true mean and the root-mean-square error is within 30 %
// of it. Returns the bins that pass.
inline std::vector<int> stops_followed(const std::vector<double>& signal, const std::vector<float>& truth,
                                       const std::function<bool(size_t)>& use) {
    std::vector<int> out;
    for (int k = -2; k <= 13; k++) {
        double lo = std::exp2(k), hi = std::exp2(k + 1);
        double sum_s = 0, sum_o = 0, sum_e2 = 0;
        size_t n = 0;
        for (size_t i = 0; i < truth.size(); i++) {
            if (truth[i] < lo || truth[i] >= hi || std::isnan(signal[i]) || !use(i)) continue;
            sum_s += truth[i];
            sum_o += signal[i];
            sum_e2 += (signal[i] - truth[i]) * (signal[i] - truth[i]);
            n++;
        }
        if (n < 50) continue;
        double mean_s = sum_s / n, mean_o = sum_o / n, rms = std::sqrt(sum_e2 / n);
        if (std::fabs(mean_o - mean_s) <= 0.1 * mean_s + 0.25 && rms <= 0.3 * mean_s) out.push_back(k);
    }
    return out;
}

inline std::string list_of(const std::vector<int>& v) {
    std::string s;
    for (int k : v) s += (s.empty() ? "" : " ") + std::to_string(k);
    return "[" + s + "]";
}
