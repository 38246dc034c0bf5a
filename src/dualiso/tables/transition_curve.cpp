// The transition curves, one per black level. The list lock is held only
// while a curve is looked up or built, never together with another lock of
// the reconstruction; readers use the curve they got without any lock.
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "dualiso/tables/ev_tables20.h"

namespace {

// Frames of more recordings than this rendered at the same time rebuild
// curves, as the table sets do.
constexpr size_t KEPT_CURVES = 4;

std::mutex curve_lock;
std::vector<std::shared_ptr<const transition_curve_table>> curves;  // most recently used last

std::shared_ptr<const transition_curve_table> build_curve(int black) {
    std::shared_ptr<transition_curve_table> c(new (std::nothrow) transition_curve_table);
    if (!c) return nullptr;
    c->black = black;
    const double pi = std::acos(-1.0);
    for (int v = 0; v <= RAW20_MAX; v++) {
        const double x = v / 64.0 - black / 64.0;
        double d = std::log2(x > 1 ? x : 1.0) - 4;
        d = d < 0 ? 0 : d > 4 ? 4 : d;
        c->weight[v] = (1 - std::cos(d * pi / 4)) / 2;
    }
    c->flat_below = 0;
    while (c->flat_below < RAW20_MAX && c->weight[c->flat_below + 1] == c->weight[0]) c->flat_below++;
    c->flat_above = RAW20_MAX;
    while (c->flat_above > 0 && c->weight[c->flat_above - 1] == c->weight[RAW20_MAX]) c->flat_above--;
    return c;
}

}  // namespace

std::shared_ptr<const transition_curve_table> transition_curve(int black) {
    std::lock_guard<std::mutex> hold(curve_lock);
    for (size_t i = 0; i < curves.size(); i++)
        if (curves[i]->black == black) {
            std::shared_ptr<const transition_curve_table> c = curves[i];
            curves.erase(curves.begin() + long(i));
            curves.push_back(c);
            return c;
        }
    std::shared_ptr<const transition_curve_table> c = build_curve(black);
    if (!c) return nullptr;
    if (curves.size() >= KEPT_CURVES) curves.erase(curves.begin());
    curves.push_back(c);
    return c;
}
