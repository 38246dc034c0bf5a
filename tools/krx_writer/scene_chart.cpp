// The chart's layout and radiance. Band and cell borders fall on whole
// pixels, so a flat patch is exactly the pixels of its rectangle.
#include "krx_writer/scene_chart.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr scene_rgb GREY = {1, 1, 1};
constexpr int GREY_STEPS = 16;
constexpr int STAR_SECTORS = 32;
constexpr double STAR_DARK_EV = 5, STAR_BRIGHT_EV = 9, MID_EV = 7;
constexpr double GRATING_EV = 8, GRATING_DEPTH = 0.75;
constexpr double GROUND_EV = 8;
constexpr double COLOUR_EV = 11;

struct named_colour {
    const char* name;
    scene_rgb colour;
};
// Reflectances; the neutral patch is plain grey at half the colours'
// radiance, about as bright as they look.
const named_colour COLOURS[8] = {
    {"red", {0.55, 0.06, 0.05}},     {"green", {0.10, 0.40, 0.08}}, {"blue", {0.06, 0.08, 0.50}},
    {"yellow", {0.65, 0.55, 0.06}},  {"cyan", {0.08, 0.40, 0.50}},  {"magenta", {0.50, 0.08, 0.42}},
    {"skin", {0.45, 0.28, 0.20}},    {"neutral", GREY},
};

struct layout {
    uint32_t w, h;
    uint32_t gradient_end, steps_mid, steps_end, detail_end;  // band borders (rows)
    uint32_t third1, third2;                                   // detail cells (columns)
    uint32_t quarter, half;                                    // bottom band (columns)

    explicit layout(uint32_t width, uint32_t height) : w(width), h(height) {
        gradient_end = row_at(0.18);
        steps_mid = row_at(0.32);
        steps_end = row_at(0.46);
        detail_end = row_at(0.76);
        third1 = at(w, 1.0 / 3);
        third2 = at(w, 2.0 / 3);
        quarter = at(w, 0.25);
        half = at(w, 0.5);
    }
    static uint32_t at(uint32_t n, double f) { return uint32_t(std::lround(n * f)); }
    // Band borders fall on whole cycles of the four line groups, and in
    // frames of 200 rows or more on whole cycles of 20 rows: a fit that
    // samples every fifth row then sees the same scene in every group.
    uint32_t cycle() const { return h >= 200 ? 20 : 4; }
    uint32_t row_at(double f) const { return uint32_t(std::lround(h * f / cycle())) * cycle(); }
    uint32_t step_column(int k) const { return at(w, k / 8.0); }
    uint32_t colour_column(int k) const { return half + at(w - half, k / 4.0); }
    uint32_t colour_row(int k) const { return detail_end + at(h - detail_end, k / 2.0); }

    // The highlight cell: centre and half width of the light, and its rows.
    double light_x() const { return (third2 + w) / 2.0; }
    double light_half_width() const { return 0.3 * (w - third2); }
    uint32_t light_top() const { return steps_end + cycle(); }
    uint32_t light_bottom() const { return detail_end - cycle(); }
};

double stops(double ev) { return std::exp2(ev); }

scene_point colour_patch(int k) {
    return {stops(k == 7 ? COLOUR_EV - 1 : COLOUR_EV), COLOURS[k].colour};
}

// Star of alternating sectors in the left cell, mid grey around it.
double star(const layout& l, double x, double y) {
    double cx = l.third1 / 2.0, cy = (l.steps_end + l.detail_end) / 2.0;
    double radius = 0.45 * std::fmin(l.third1, l.detail_end - l.steps_end);
    double dx = x - cx, dy = y - cy;
    if (dx * dx + dy * dy > radius * radius) return stops(MID_EV);
    double angle = std::atan2(dy, dx) + PI;
    int sector = int(angle / (2 * PI / STAR_SECTORS));
    return stops(sector % 2 ? STAR_BRIGHT_EV : STAR_DARK_EV);
}

// Sine gratings whose frequency rises from 1/16 to 1/2.5 cycles per pixel
// across the middle cell: upright bars above, bars at 45 degrees below.
double grating(const layout& l, double x, double y) {
    double width = double(l.third2 - l.third1);
    double mid = (l.steps_end + l.detail_end) / 2.0;
    double t = (x - l.third1) / width;
    if (y >= mid) t = ((x - l.third1) + (y - mid)) / std::sqrt(2.0) / width;
    const double f0 = 1.0 / 16, f1 = 1.0 / 2.5;
    double phase = 2 * PI * width * (f0 * t + (f1 - f0) * t * t / 2);
    return stops(GRATING_EV) * (1 + GRATING_DEPTH * std::sin(phase));
}

// An upright light with a smooth profile of compact support across it, on
// a mid-grey ground: its core clips every exposure, its flanks only the
// brighter ones. Every row through it sees the same profile, so each line
// group sees the same light.
double highlight(const scene_chart& chart, const layout& l, double x, double y) {
    double r = std::fabs(x - l.light_x()) / l.light_half_width();
    bool inside = r < 1 && y >= l.light_top() && y < l.light_bottom();
    double light = inside ? std::pow(std::cos(PI * r / 2), 8) : 0;
    return stops(GROUND_EV) + stops(chart.highlight_ev) * light;
}

double shadow_bars(const scene_chart& chart, double x) {
    return stops(chart.ev_low + (int(std::floor(x / 4)) % 2 ? 3 : 1));
}

}  // namespace

scene_point chart_point(const scene_chart& chart, uint32_t width, uint32_t height, double x, double y) {
    layout l(width, height);
    if (y < l.gradient_end) {
        double t = width ? x / width : 0;
        return {stops(chart.ev_low + (chart.ev_high - chart.ev_low) * t), GREY};
    }
    if (y < l.steps_end) {
        int column = 0;
        while (column < 7 && x >= l.step_column(column + 1)) column++;
        int step = column + (y < l.steps_mid ? 0 : 8);
        return {stops(chart.ev_low + step), GREY};
    }
    if (y < l.detail_end) {
        if (x < l.third1) return {star(l, x, y), GREY};
        if (x < l.third2) return {grating(l, x, y), GREY};
        return {highlight(chart, l, x, y), GREY};
    }
    if (x < l.quarter) return {stops(chart.ev_low + 1), GREY};
    if (x < l.half) return {shadow_bars(chart, x), GREY};
    int column = 0, row = y < l.colour_row(1) ? 0 : 1;
    while (column < 3 && x >= l.colour_column(column + 1)) column++;
    return colour_patch(row * 4 + column);
}

std::vector<chart_patch> chart_patches(const scene_chart& chart, uint32_t width, uint32_t height) {
    layout l(width, height);
    std::vector<chart_patch> out;
    for (int k = 0; k < GREY_STEPS; k++) {
        char name[32];
        snprintf(name, sizeof name, "grey%+d", int(std::lround(chart.ev_low)) + k);
        int column = k % 8;
        uint32_t y0 = k < 8 ? l.gradient_end : l.steps_mid, y1 = k < 8 ? l.steps_mid : l.steps_end;
        out.push_back({name, l.step_column(column), y0, l.step_column(column + 1), y1,
                       {stops(chart.ev_low + k), GREY}});
    }
    out.push_back({"shadow", 0, l.detail_end, l.quarter, height, {stops(chart.ev_low + 1), GREY}});
    double ground_end = l.light_x() - l.light_half_width();
    out.push_back({"ground", l.third2, l.steps_end, uint32_t(std::floor(ground_end)), l.detail_end,
                   {stops(GROUND_EV), GREY}});
    for (int k = 0; k < 8; k++) {
        int column = k % 4, row = k / 4;
        out.push_back({COLOURS[k].name, l.colour_column(column), l.colour_row(row), l.colour_column(column + 1),
                       l.colour_row(row + 1), colour_patch(k)});
    }
    return out;
}

const chart_patch* find_patch(const std::vector<chart_patch>& patches, const std::string& name) {
    for (const chart_patch& p : patches)
        if (p.name == name) return &p;
    return nullptr;
}
