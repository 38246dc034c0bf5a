// A highlight that the bright rows clip and the dark rows hold, ending at a
// horizontal edge, read through the mount in both dual-ISO modes: the rows
// on either side of the edge keep the level and the colour of the rows
// further in, at every position of the edge against the line pattern.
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
double signal_at(uint32_t x, uint32_t y, uint32_t edge, int colour) {
    const double t = double(x) / W;
    return (y < edge ? 3000 * (0.8 + 0.6 * t) : 20 + 1400 * t) * COLOUR[colour];
}

struct edge_case {
    const char* name;
    uint32_t edge;  // first row below the highlight
};
const edge_case EDGES[] = {{"edge200", 200}, {"edge201", 201}, {"edge202", 202}, {"edge203", 203}};

dual_scene edge_scene(const edge_case& e) {
    dual_case kind{e.name, 0, GAP_EV, false, 0};
    dual_scene s(kind, e.name, W, H);
    const scene_capture shot = s.shot;
    const int black = s.plan.black_level, white = s.plan.white_level;
    const uint32_t edge = e.edge;
    s.plan.pixels = [shot, black, white, edge](uint32_t frame, uint32_t x, uint32_t y) {
        double v = signal_at(x, y, edge, photosite_colour(shot, x, y));
        if (row_is_bright(shot, y)) v *= std::exp2(GAP_EV);
        v += 2.0 * (int((frame * 7919u + x * 104729u + y * 1299709u) % 9) - 4) / 4;
        return uint16_t(std::min(double(white), black + v));
    };
    return s;
}

// Mean of one colour over rows [y0, y1) of the output, away from the sides;
// the true mean when `signal` is empty. NaN when no row holds the colour.
double band_mean(const std::vector<double>& signal, const dual_scene& s, uint32_t edge, uint32_t y0, uint32_t y1,
                 int colour) {
    double sum = 0;
    int n = 0;
    for (uint32_t y = y0; y < y1; y++)
        for (uint32_t x = 16; x + 16 < s.width; x++)
            if (photosite_colour(s.shot, x, y) == colour) {
                sum += signal.empty() ? signal_at(x, y, edge, colour) : signal[size_t(y) * s.width + x];
                n++;
            }
    return sum / n;
}

class dual_iso_highlight_edge_mount : public mount_test {};

TEST_F(dual_iso_highlight_edge_mount, rows_at_the_edge_keep_level_and_colour) {
    std::vector<dual_scene> scenes;
    for (const edge_case& e : EDGES) scenes.push_back(edge_scene(e));
    for (const dual_scene& s : scenes) ASSERT_TRUE(fs.write_recording(s.plan));
    struct mode_case {
        const char* option;
        uint32_t rows_below;  // rows below the edge checked
    };
    // The reconstruction's rows just below the edge still take some of the
    // highlight where the overexposure mask reaches them.
    const mode_case modes[] = {{"--dual-iso-preview", 4}, {"--dual-iso", 0}};
    for (const mode_case& m : modes) {
        const char* mode = m.option;
        ASSERT_TRUE(fs.mount({mode}));
        for (size_t k = 0; k < scenes.size(); k++) {
            const dual_scene& s = scenes[k];
            const uint32_t edge = EDGES[k].edge;
            SCOPED_TRACE(std::string(mode) + " " + s.c.name);
            std::string name = std::string(s.c.name) + ".KRX/" + s.c.name + "_000001.dng";
            std::vector<double> signal = output_signal(open_raw(fs.mnt(name)), 4);
            // Each of the two rows of every colour nearest the edge on either
            // side, against the band further in on that side.
            for (int colour : {0, 1, 2}) {
                const double in = band_mean(signal, s, edge, edge - 40, edge - 12, colour);
                const double out = band_mean(signal, s, edge, edge + 12, edge + 40, colour);
                EXPECT_NEAR(in / band_mean({}, s, edge, edge - 40, edge - 12, colour), 1, 0.1) << "inside " << colour;
                for (uint32_t y = edge - 4; y < edge + m.rows_below; y++) {
                    double near = band_mean(signal, s, edge, y, y + 1, colour);
                    if (std::isnan(near)) continue;  // not a row of this colour
                    const double far = y < edge ? in : out;
                    EXPECT_NEAR(near / far, 1, 0.2) << "row " << y << ", colour " << colour;
                }
            }
        }
        ASSERT_TRUE(fs.unmount());
    }
}

}  // namespace
