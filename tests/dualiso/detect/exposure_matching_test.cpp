// Line pattern, white levels and exposure matching on synthetic frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dualiso/detect/exposure_matching.h"
#include "dualiso/interlaced_scene.h"

namespace {

struct classified {
    int result;
    int bright[4];
    std::string out;
};

classified classify(const interlaced_frame& f) {
    classified c{};
    working_description desc = make_working_description(f.headers.rawi);
    testing::internal::CaptureStdout();
    c.result = classify_iso_lines(f.px.data(), 1, desc, c.bright);
    c.out = testing::internal::GetCapturedStdout();
    return c;
}

struct pattern_case {
    const char* pattern;
    int result;
    const char* report;
};

TEST(ClassifyIsoLines, EachLinePattern) {
    const pattern_case cases[] = {
        {"ddBB", 1, "ISO pattern     : ddBB RGGB\n"},
        {"dBBd", 1, "ISO pattern     : dBBd RGGB\n"},
        {"BBdd", 1, "ISO pattern     : BBdd RGGB\n"},
        {"BddB", 1, "ISO pattern     : BddB RGGB\n"},
        {"BdBd", 0, "ISO pattern     : BdBd RGGB\nInterlacing method not supported\n"},
        {"dBdB", 0, "ISO pattern     : dBdB RGGB\nInterlacing method not supported\n"},
        {"dddd", 0, "ISO pattern     : dddd RGGB\nBright/dark detection error\n"},
    };
    for (const pattern_case& c : cases) {
        interlaced_params p;
        p.pattern = c.pattern;
        classified r = classify(make_interlaced_frame(p, ramp_scene(p.w)));
        EXPECT_EQ(r.result, c.result) << c.pattern;
        EXPECT_EQ(r.out, c.report) << c.pattern;
        if (c.result) {
            for (int g = 0; g < 4; g++) EXPECT_EQ(r.bright[g], c.pattern[g] == 'B') << c.pattern << " group " << g;
        }
    }
}

struct white_case {
    const char* what;
    double top_level;  // of the scene's brightest columns, dark scale
    double ev_gap;
    int white_dark, white_bright;
};

TEST(EstimateWhiteLevels, FromTheLargestSamples) {
    const white_case cases[] = {
        // Dark rows clip at 15000: 15000 - 100; bright rows too: 15000 - 1500.
        {"both clip", 20000, 3, 14900, 13500},
        // Nothing near white: the lower bounds.
        {"dim scene", 400, 3, 10000, 5000},
        // The 51st largest bright value at most 6500 (2048 + 8 x 550): 5000.
        {"bright rows below 6500", 550, 3, 10000, 5000},
    };
    for (const white_case& c : cases) {
        interlaced_params p;
        p.ev_gap = c.ev_gap;
        const double top = c.top_level;
        interlaced_frame f = make_interlaced_frame(p, [top, &p](int x, int) { return top * (x + 1) / p.w; });
        const int bright[4] = {0, 0, 1, 1};
        working_description desc = make_working_description(f.headers.rawi);
        int wd = 0, wb = 0;
        testing::internal::CaptureStdout();
        estimate_white_levels(f.px.data(), bright, desc, &wd, &wb);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(wd, c.white_dark) << c.what;
        EXPECT_EQ(wb, c.white_bright) << c.what;
        EXPECT_EQ(out, "White levels    : " + std::to_string(wd) + " " + std::to_string(wb) + "\n") << c.what;
    }
}

struct fit_run {
    int result;
    double ev_gap;
    int bright_clip;
    int bright_white_in;  // the bright rows' white level handed in
    std::vector<int32_t> frame;
    std::string out;
};

// Exposure matching as the reconstruction runs it, with line groups 2 and 3
// taken as the bright ones.
fit_run fit(const interlaced_frame& f, std::vector<int32_t>* prepared = nullptr) {
    const int bright[4] = {0, 0, 1, 1};
    working_description desc = make_working_description(f.headers.rawi);
    int wd = 0, wb = 0;
    testing::internal::CaptureStdout();
    estimate_white_levels(f.px.data(), bright, desc, &wd, &wb);
    testing::internal::GetCapturedStdout();
    desc.black_level *= 64;
    desc.white_level = wd * 64;
    fit_run r{};
    r.frame.resize(f.px.size());
    make_working_frame(f.px.data(), r.frame.data(), desc);
    if (prepared) r.frame = *prepared;
    r.bright_clip = wb * 64;
    r.bright_white_in = r.bright_clip;
    testing::internal::CaptureStdout();
    r.result = fit_iso_ratio(r.frame.data(), bright, desc, &r.bright_clip, &r.ev_gap);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

TEST(FitIsoRatio, ThreeStopsApart) {
    interlaced_params p;
    p.w = 384;
    p.h = 288;
    interlaced_frame f = make_interlaced_frame(p, ramp_scene(p.w, 1e-3));
    fit_run r = fit(f);
    ASSERT_EQ(r.result, 1) << r.out;
    // Within one step of the search.
    EXPECT_NEAR(r.ev_gap, 3.0, 0.0021);
    EXPECT_EQ(r.out.substr(0, 27), "ISO difference  : 3.00 EV (") << r.out;
    EXPECT_NEAR(std::stoi(r.out.substr(27)), 800, 1) << r.out;
    double delta = std::stod(r.out.substr(r.out.find("Black delta     : ") + 18));
    EXPECT_NEAR(delta, 0, 0.5);
    // An unclipped bright row now holds the dark rows' level: the mean of
    // the dark rows two above and two below.
    for (int x = 0; x < p.w; x++) {
        if (f.at(x, 42) >= p.white) continue;
        const double dark = (r.frame[size_t(40) * p.w + x] + r.frame[size_t(44) * p.w + x]) / 2.0;
        EXPECT_NEAR(r.frame[size_t(42) * p.w + x], dark, 64 * 2) << x;
    }
    // The bright rows' own white level lands at 1/8 of its distance to
    // black, even where the dark rows' white level (here its floor of
    // 10000: no dark sample clips) is lower.
    EXPECT_NEAR(r.bright_clip, 131072 + (r.bright_white_in - 131072) / 8.0, 64 * 2);
    EXPECT_GT(r.bright_white_in, 10000 * 64);
}

TEST(FitIsoRatio, IdenticalExposuresAreNotInterlaced) {
    interlaced_params p;
    p.pattern = "dddd";
    fit_run r = fit(make_interlaced_frame(p, ramp_scene(p.w, 1e-3)));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "Doesn't look like interlaced ISO\n");
}

TEST(FitIsoRatio, ZeroPixelsStayZero) {
    interlaced_params p;
    p.w = 384;
    p.h = 288;
    interlaced_frame f = make_interlaced_frame(p, ramp_scene(p.w, 1e-3));
    std::vector<int32_t> frame(f.px.size());
    for (size_t i = 0; i < f.px.size(); i++) frame[i] = (f.px[i] & 0x3FFF) * 64;
    for (int y = 0; y < p.h; y += 5) frame[size_t(y) * p.w + 7] = 0;
    fit_run r = fit(f, &frame);
    ASSERT_EQ(r.result, 1);
    for (int y = 0; y < p.h; y += 5) EXPECT_EQ(r.frame[size_t(y) * p.w + 7], 0) << y;
}

}  // namespace
