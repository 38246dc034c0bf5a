// A highlight that the bright rows clip and the dark rows hold, ending at a
// horizontal edge, read through the mount in every dual-ISO mode: the rows
// on either side of the edge keep the level and the colour of the rows
// further in, for a highlight above the edge and one below it, at every
// position of the edge against the line pattern; and on the chart, the rows
// at the edges of its brightest grey step follow the chart's radiance.
#include <cmath>
#include <string>
#include <vector>

#include "integration/dual_iso_scene.h"
#include "support/mount_fixture.h"

namespace {

constexpr uint16_t W = 640, H = 400;
constexpr double GAP_EV = 3;
constexpr double COLOUR[3] = {0.8, 1.0, 0.6};  // red, green, blue against green

// The dark rows' signal above black: ramps across the width (the exposure
// matching wants many levels), inside the highlight above every clip of
// the bright rows and below the dark rows' clip.
struct edge_case {
    const char* name;
    uint32_t edge;        // first row below the edge
    bool highlight_above; // else the highlight lies below the edge
};
const edge_case EDGES[] = {
    {"lower200", 200, true}, {"lower201", 201, true}, {"lower202", 202, true}, {"lower203", 203, true},
    {"upper200", 200, false}, {"upper201", 201, false}, {"upper202", 202, false}, {"upper203", 203, false},
};

double signal_at(uint32_t x, uint32_t y, const edge_case& e, int colour) {
    const double t = double(x) / W;
    const bool inside = (y < e.edge) == e.highlight_above;
    return (inside ? 3000 * (0.8 + 0.6 * t) : 20 + 1400 * t) * COLOUR[colour];
}

dual_scene edge_scene(const edge_case& e) {
    dual_case kind{e.name, 0, GAP_EV, false, 0};
    dual_scene s(kind, e.name, W, H);
    const scene_capture shot = s.shot;
    const int black = s.plan.black_level, white = s.plan.white_level;
    s.plan.pixels = [shot, black, white, e](uint32_t frame, uint32_t x, uint32_t y) {
        double v = signal_at(x, y, e, photosite_colour(shot, x, y));
        if (row_is_bright(shot, y)) v *= std::exp2(GAP_EV);
        v += 2.0 * (int((frame * 7919u + x * 104729u + y * 1299709u) % 9) - 4) / 4;
        return uint16_t(std::min(double(white), black + v));
    };
    return s;
}

// Mean of one colour over rows [y0, y1) of the output, away from the sides;
// the true mean when `signal` is empty. NaN when no row holds the colour.
double band_mean(const std::vector<double>& signal, const dual_scene& s, const edge_case& e, uint32_t y0,
                 uint32_t y1, int colour) {
    double sum = 0;
    int n = 0;
    for (uint32_t y = y0; y < y1; y++)
        for (uint32_t x = 16; x + 16 < s.width; x++)
            if (photosite_colour(s.shot, x, y) == colour) {
                sum += signal.empty() ? signal_at(x, y, e, colour) : signal[size_t(y) * s.width + x];
                n++;
            }
    return sum / n;
}

// Every dual-ISO mode: the preview, and the reconstruction with either
// interpolation.
const std::vector<std::vector<std::string>> MODES = {
    {"--dual-iso-preview"}, {"--dual-iso"}, {"--dual-iso", "--mean23"}};

std::string mode_name(const std::vector<std::string>& options) {
    std::string out;
    for (const std::string& o : options) out += (out.empty() ? "" : " ") + o;
    return out;
}

class dual_iso_highlight_edge_mount : public dual_iso_decoder_mount_test {};

TEST_F(dual_iso_highlight_edge_mount, rows_at_the_edge_keep_level_and_colour) {
    std::vector<dual_scene> scenes;
    for (const edge_case& e : EDGES) scenes.push_back(edge_scene(e));
    for (const dual_scene& s : scenes) ASSERT_TRUE(fs.write_recording(s.plan));
    for (const std::vector<std::string>& mode : MODES) {
        ASSERT_TRUE(fs.mount(mode));
        for (size_t k = 0; k < scenes.size(); k++) {
            const dual_scene& s = scenes[k];
            const edge_case& e = EDGES[k];
            SCOPED_TRACE(mode_name(mode) + " " + s.c.name);
            std::string name = std::string(s.c.name) + ".KRX/" + s.c.name + "_000001.dng";
            std::vector<double> signal = output_signal(open_raw(fs.mnt(name)), 4);
            // Each of the two rows of every colour nearest the edge on either
            // side, against the band further in on that side.
            for (int colour : {0, 1, 2}) {
                const double above = band_mean(signal, s, e, e.edge - 40, e.edge - 12, colour);
                const double below = band_mean(signal, s, e, e.edge + 12, e.edge + 40, colour);
                EXPECT_NEAR(above / band_mean({}, s, e, e.edge - 40, e.edge - 12, colour), 1, 0.1) << "above " << colour;
                EXPECT_NEAR(below / band_mean({}, s, e, e.edge + 12, e.edge + 40, colour), 1, 0.1) << "below " << colour;
                for (uint32_t y = e.edge - 4; y < e.edge + 4; y++) {
                    double near = band_mean(signal, s, e, y, y + 1, colour);
                    if (std::isnan(near)) continue;  // not a row of this colour
                    const double far = y < e.edge ? above : below;
                    EXPECT_NEAR(near / far, 1, 0.2) << "row " << y << ", colour " << colour;
                }
            }
        }
        ASSERT_TRUE(fs.unmount());
    }
}

// The chart's brightest grey step clips the bright rows and meets darker
// bands above and below: every row of the four nearest the step's upper and
// lower edges, on either side, keeps each colour within 20 % of the chart's
// radiance there, for every line pattern. The preview is left out: its
// black level is off by a few raw units, a fifth of the dark band's level.
TEST_F(dual_iso_highlight_edge_mount, rows_at_the_edges_of_the_brightest_step_follow_the_chart) {
    std::vector<dual_scene> scenes;
    for (int pattern = 0; pattern < 4; pattern++) {
        const std::string name = "step_p" + std::to_string(pattern);
        dual_case kind{"", pattern, GAP_EV, false, 0};
        scenes.emplace_back(kind, name, 1280, 720);
    }
    for (const dual_scene& s : scenes) ASSERT_TRUE(fs.write_recording(s.plan));
    for (size_t m = 1; m < MODES.size(); m++) {
        ASSERT_TRUE(fs.mount(MODES[m]));
        for (size_t k = 0; k < scenes.size(); k++) {
            const dual_scene& s = scenes[k];
            const std::string name = "step_p" + std::to_string(k);
            SCOPED_TRACE(mode_name(MODES[m]) + " " + name);
            std::vector<double> signal = output_signal(open_raw(fs.mnt(name + ".KRX/" + name + "_000001.dng")), 4);
            const chart_patch& p = s.patch("grey+13");
            for (uint32_t edge : {p.y0, p.y1})
                for (uint32_t y = edge - 4; y < edge + 4; y++)
                    for (int colour : {0, 1, 2}) {
                        double got = 0, want = 0;
                        int n = 0;
                        for (uint32_t x = p.x0 + 4; x + 4 < p.x1; x++)
                            if (photosite_colour(s.shot, x, y) == colour) {
                                got += signal[size_t(y) * s.width + x];
                                want += s.truth[size_t(y) * s.width + x];
                                n++;
                            }
                        if (n) {
                            EXPECT_NEAR(got / want, 1, 0.2) << "row " << y << ", colour " << colour;
                        }
                    }
        }
        ASSERT_TRUE(fs.unmount());
    }
}

}  // namespace
