// The outer rows and columns that the interpolations leave out, from the
// same colour two rows (or two columns) away.
#include "dualiso/interpolate/interpolation.h"
#include "dualiso/interpolate/interpolation_rows.h"

void fill_borders(const reconstruction& rec) {
    const int32_t* frame = rec.frame;
    int32_t *dark = rec.dark, *bright = rec.bright;
    const int* line_is_bright = rec.line_is_bright;
    const working_description& desc = rec.desc;
    const int w = desc.width, h = desc.height;
    // Frames of fewer than five rows or columns have no such neighbour on
    // some pixels; those take their own value for the other exposure.
    auto P = [&](int y, int x) { return frame[size_t(y) * w + x]; };
    auto put = [&](int y, int x, int other_y, int other_x, int own_x) {
        const row_planes out = planes_of_row(line_is_bright, y, w, dark, bright);
        const bool inside = other_y >= 0 && other_y < h && other_x >= 0 && own_x >= 0;
        out.other[x] = inside ? P(other_y, other_x) : P(y, x);
        out.own[x] = own_x >= 0 ? P(y, own_x) : P(y, x);
    };
    for (int y = 0; y < 3 && y < h; y++)
        for (int x = 0; x < w; x++) put(y, x, y + 2, x, x);
    for (int y = h - 4 < 0 ? 0 : h - 4; y < h; y++)
        for (int x = 0; x < w; x++) put(y, x, y - 2, x, x);
    for (int y = 2; y < h; y++) {
        for (int x = 0; x < 2 && x < w; x++) put(y, x, y - 2, x, x);
        for (int x = w - 3 < 0 ? 0 : w - 3; x < w; x++) put(y, x, y - 2, x - 2, x - 2);
    }
}
