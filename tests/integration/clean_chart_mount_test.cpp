// Corrections on clean frames, through the mount: on the writer's chart with
// read noise only, every correction leaves what a viewer sees as it was.
// Measured against the chart's known radiance: patch levels, lines (column
// and row means) and the deep shadows. Fixed column and row offsets added
// to the same chart are removed by the pattern-noise correction.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "krx_writer/scene_capture.h"
#include "support/mount_fixture.h"

namespace {

constexpr size_t HEADER_SIZE = 65536;
constexpr uint16_t W = 1280, H = 720;

struct depth {
    int bits, black, white;
    double noise;
};
const depth DEPTHS[] = {{8, 16, 250, 1}, {12, 512, 4000, 2}, {14, 2048, 15000, 4}};

struct chart_frame {
    krx_recording_plan plan;
    scene_capture shot;
};

chart_frame chart(const depth& d, double pattern_noise = 0) {
    chart_frame c;
    c.plan.path = "c" + std::to_string(d.bits) + (pattern_noise > 0 ? "p" : "") + ".KRX";
    c.plan.frame_count = 1;
    c.plan.width = W;
    c.plan.height = H;
    c.plan.bits_per_pixel = d.bits;
    c.plan.black_level = d.black;
    c.plan.white_level = d.white;
    c.shot.exposure = 0.9 * double(d.white - d.black) / (1 << 13);
    c.shot.read_noise = d.noise;
    c.shot.pattern_noise = pattern_noise;
    c.plan.pixels = scene_content(c.plan, scene_chart(), c.shot);
    return c;
}

std::vector<uint16_t> pixels_of(const mounted_fs& fs, const krx_recording_plan& plan) {
    std::string name = plan.path.substr(0, plan.path.size() - 4);
    std::optional<std::string> file = fs.read_file(plan.path + "/" + name + "_000000.dng");
    if (!file || file->size() != HEADER_SIZE + size_t(W) * H * 2) return {};
    std::vector<uint16_t> px(size_t(W) * H);
    memcpy(px.data(), file->data() + HEADER_SIZE, px.size() * 2);
    return px;
}

// Column and row means of got - base, each taken about the mean of all:
// their largest size (a line a viewer sees) and their root mean square.
struct line_moves {
    double column = 0, row = 0;
};
struct line_figures {
    line_moves largest, rms;
};
line_figures lines_of(const std::vector<uint16_t>& got, const std::vector<uint16_t>& base) {
    std::vector<double> columns(W, 0), rows(H, 0);
    double all = 0;
    for (size_t i = 0; i < got.size(); i++) {
        double d = double(got[i]) - base[i];
        columns[i % W] += d / H;
        rows[i / W] += d / W;
        all += d / double(got.size());
    }
    line_figures f;
    for (double c : columns) {
        f.largest.column = std::max(f.largest.column, std::fabs(c - all));
        f.rms.column += (c - all) * (c - all) / W;
    }
    for (double r : rows) {
        f.largest.row = std::max(f.largest.row, std::fabs(r - all));
        f.rms.row += (r - all) * (r - all) / H;
    }
    f.rms.column = std::sqrt(f.rms.column);
    f.rms.row = std::sqrt(f.rms.row);
    return f;
}

// Corrections that act on whole columns and rows must not draw lines: a
// column or row mean may move by at most line_limit raw units (where the
// chart's patch borders of several bands line up in one column, the
// pattern-noise estimate keeps a little of them). The others work on small
// neighbourhoods, which move edges of patches a little but no line.
struct correction_case {
    const char* option;
    double line_limit;  // 0: not a line correction
};

const correction_case CORRECTIONS[] = {
    {"--bad-pix", 0},  {"--really-bad-pix", 0},        {"--cs2x2", 0},     {"--cs3x3", 0},
    {"--cs5x5", 0},    {"--fix-pattern-noise", 3.5},   {"--stripes", 1},
};

TEST_F(mount_test, corrections_leave_a_clean_chart_as_it_was) {
    std::vector<chart_frame> charts;
    for (const depth& d : DEPTHS) {
        charts.push_back(chart(d));
        ASSERT_TRUE(fs.write_recording(charts.back().plan));
    }
    for (const correction_case& c : CORRECTIONS) {
        ASSERT_TRUE(fs.mount({c.option}));
        for (size_t k = 0; k < charts.size(); k++) {
            const depth& d = DEPTHS[k];
            const krx_recording_plan& plan = charts[k].plan;
            SCOPED_TRACE(std::string(c.option) + ", " + std::to_string(d.bits) + " bits");
            const std::vector<uint16_t> recorded = frame_samples(plan, 0);
            const std::vector<uint16_t> got = pixels_of(fs, plan);
            ASSERT_EQ(got.size(), recorded.size());

            // The truth: the scene's signal above black, without noise.
            const std::vector<float> signal = scene_signal(plan, scene_chart(), charts[k].shot);
            int above_white = 0, dark_gone_bright = 0;
            for (size_t i = 0; i < got.size(); i++) {
                above_white += got[i] > d.white && recorded[i] <= d.white;
                dark_gone_bright += recorded[i] < d.black + 3 * d.noise && got[i] > d.white / 2;
            }
            EXPECT_EQ(above_white, 0);
            EXPECT_EQ(dark_gone_bright, 0);
            if (c.line_limit > 0) {
                const line_moves moved = lines_of(got, recorded).largest;
                EXPECT_LE(moved.column, c.line_limit);
                EXPECT_LE(moved.row, c.line_limit);
            }

            // Each flat patch (away from its borders), each photosite colour:
            // the level stays as close to the scene's as the recording is (one
            // raw unit and 1 % of the level for the log-domain round trip).
            for (const chart_patch& p : chart_patches(scene_chart(), W, H)) {
                for (int colour = 0; colour < 3; colour++) {
                    double truth = 0, before = 0, after = 0;
                    int n = 0;
                    for (uint32_t y = p.y0 + 8; y + 8 < p.y1; y++)
                        for (uint32_t x = p.x0 + 8; x + 8 < p.x1; x++) {
                            if (photosite_colour(charts[k].shot, x, y) != colour) continue;
                            size_t i = size_t(y) * W + x;
                            truth += d.black + signal[i];
                            before += recorded[i];
                            after += got[i];
                            n++;
                        }
                    if (n == 0 || truth / n > 0.9 * d.white) continue;
                    truth /= n;
                    before /= n;
                    after /= n;
                    double tolerance = 1 + 0.01 * (truth - d.black);
                    EXPECT_LE(std::fabs(after - truth), std::fabs(before - truth) + tolerance)
                        << p.name << " colour " << colour << ": scene " << truth << ", recorded " << before
                        << ", corrected " << after;
                }
            }
        }
        ASSERT_TRUE(fs.unmount());
    }
}

// The same chart with fixed column and row offsets (of 1.5 times the read
// noise): the pattern-noise correction brings its lines most of the way
// back to those of the clean chart.
TEST_F(mount_test, pattern_noise_removes_fixed_offsets_from_a_chart) {
    for (const depth& d : DEPTHS) {
        chart_frame striped = chart(d, 1.5 * d.noise);
        ASSERT_TRUE(fs.write_recording(striped.plan));
    }
    ASSERT_TRUE(fs.mount({"--fix-pattern-noise"}));
    for (const depth& d : DEPTHS) {
        SCOPED_TRACE(std::to_string(d.bits) + " bits");
        chart_frame striped = chart(d, 1.5 * d.noise);
        const std::vector<uint16_t> clean = frame_samples(chart(d).plan, 0);
        const std::vector<uint16_t> got = pixels_of(fs, striped.plan);
        ASSERT_EQ(got.size(), clean.size());
        const line_moves before = lines_of(frame_samples(striped.plan, 0), clean).rms;
        const line_moves after = lines_of(got, clean).rms;
        EXPECT_LT(after.column, before.column / 2);
        EXPECT_LT(after.row, before.row / 2);
    }
}

}  // namespace
