#include "dualiso/tables/ev_tables20.h"

#include <cmath>
#include <mutex>
#include <new>
#include <vector>

namespace {


}  // namespace

// 7 MiB per set.
struct ev_table_set {
    int black, white;
    int32_t raw2ev[RAW20_COUNT];
    int32_t ev2raw[EV20_COUNT];
    void build(int b, int w) {
        build_ev_tables(raw2ev, ev2raw - EV20_MIN, b, w);
        black = b;
        white = w;
    }
};

namespace {

// Frames of more level sets than this rendered at the same time rebuild
// sets; a set held by a step stays valid until the step lets it go.
constexpr size_t KEPT_SETS = 4;

std::mutex set_list_lock;
std::vector<std::shared_ptr<const ev_table_set>> sets;  // most recently used last

// When no memory is left for another set, steps take turns with this one
// (zero-initialised static storage, untouched until needed).
std::mutex spare_lock;
ev_table_set spare;
bool spare_built = false;

std::shared_ptr<const ev_table_set> shared_set(int black, int white) {
    std::lock_guard<std::mutex> hold(set_list_lock);
    for (size_t i = 0; i < sets.size(); i++)
        if (sets[i]->black == black && sets[i]->white == white) {
            std::shared_ptr<const ev_table_set> s = sets[i];
            sets.erase(sets.begin() + long(i));
            sets.push_back(s);
            return s;
        }
    // Built while the list is locked: frames of the same levels wait for
    // this one build instead of each building the set again.
    std::shared_ptr<ev_table_set> s(new (std::nothrow) ev_table_set);
    if (!s) return nullptr;
    s->build(black, white);
    if (sets.size() >= KEPT_SETS) sets.erase(sets.begin());
    sets.push_back(s);
    return s;
}

// log2 of a value first rounded to single precision.
double log2_single(double a) { return std::log(double(float(a))) / std::log(2.0); }

}  // namespace

void build_ev_tables(int32_t* raw2ev20, int32_t* ev2raw20, int black, int white) {
    black = clamp_raw20(black);
    white = clamp_raw20(white);
    for (int v = 0; v <= RAW20_MAX; v++) {
        const double x = v / 64.0 - black / 64.0;
        if (x <= -1023)
            raw2ev20[v] = -int32_t(std::round(log2_single(1024) * 32768));
        else if (x <= 0)
            raw2ev20[v] = -int32_t(std::round(log2_single(1 - x) * 32768));
        else
            raw2ev20[v] = int32_t(std::round(log2_single(x + 1) * 32768));
    }
    for (int e = EV20_MIN; e < 0; e++) {
        const double t = std::round(std::pow(2.0, -e * (1.0 / 32768)) * 64);
        const double r = std::min(double(black), black + 64 - t);
        ev2raw20[e] = r > 0 ? int32_t(r) : 0;
    }
    const int32_t white_ev = raw2ev20[white];
    for (int e = 0; e <= EV20_MAX; e++) {
        const double t = std::round(std::pow(2.0, e * (1.0 / 32768)) * 64);
        const double r = t + black - 64;
        int32_t entry = int32_t(std::max(double(black), std::min(r, double(RAW20_MAX))));
        // A white value survives the round trip.
        if (e >= white_ev && entry < white) entry = white;
        ev2raw20[e] = entry;
    }
    // Raw 0 maps back to 0.
    ev2raw20[raw2ev20[0]] = 0;
}

ev_tables_in_use::ev_tables_in_use(ev_table_user, int black, int white) {
    black = clamp_raw20(black);
    white = clamp_raw20(white);
    set_ = shared_set(black, white);
    const ev_table_set* s = set_.get();
    if (!s) {
        spare_lock.lock();
        spare_ = true;
        if (!spare_built || spare.black != black || spare.white != white) spare.build(black, white);
        spare_built = true;
        s = &spare;
    }
    raw2ev20 = s->raw2ev;
    ev2raw20 = s->ev2raw - EV20_MIN;
}

ev_tables_in_use::~ev_tables_in_use() {
    if (spare_) spare_lock.unlock();
}
