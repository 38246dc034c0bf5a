// Vertical stripes: gains from the first frame, flag, application limits,
// frame widths and one record per recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "container/frame_headers.h"
#include "corrections/dither_sequence.h"
#include "corrections/vertical_stripes.h"

namespace {

frame_headers make_headers(int w, int h) {
    frame_headers fh{};
    fh.rawi.frame_width = uint16_t(w);
    fh.rawi.frame_height = uint16_t(h);
    fh.rawi.black_level = 2048;
    fh.rawi.white_level = 15000;
    fh.rawi.sensor_frame_bytes = w * h * 14 / 8;
    return fh;
}

// A flat field 1000 above black whose column phases have the given gains
// (in percent of the reference level).
std::vector<uint16_t> striped_frame(int w, int h, const double (&percent)[8]) {
    std::vector<uint16_t> px(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) px[size_t(y) * w + x] = uint16_t(2048 + 1000 * percent[x % 8] / 100.0 + 0.5);
    return px;
}

TEST(VerticalStripes, DarkerPhaseIsMeasuredAndCorrected) {
    const double percent[8] = {100, 100, 100, 100, 99, 100, 100, 100};
    frame_headers fh = make_headers(256, 64);
    std::vector<uint16_t> first = striped_frame(256, 64, percent);
    stripe_record record;
    stripe_record* r = &record;
    ASSERT_NE(r, nullptr);
    estimate_stripe_gains(fh, r, first.data());
    EXPECT_EQ(r->stripes_present.load(), 1);
    EXPECT_EQ(r->gains[0], 65536);
    EXPECT_EQ(r->gains[1], 65536);
    EXPECT_NEAR(r->gains[4], 66197, 24);  // about 65536 / 0.99
    for (int j : {2, 3, 5, 6, 7}) EXPECT_NEAR(r->gains[j], 65536, 24) << j;

    // Later frames: phase 4 is scaled, whatever they show.
    std::vector<uint16_t> later(256 * 64, 2048 + 2000);
    correct_vertical_stripes(fh, r, later.data(), later.size());
    const int scaled = 2048 + int((int64_t(r->gains[4]) * 2000) >> 16);
    EXPECT_EQ(later[4], scaled);
    EXPECT_EQ(later[12], scaled);
    EXPECT_GT(scaled, 4048 + 15);

    // A second estimate for the same record changes nothing.
    const double flat[8] = {100, 100, 100, 100, 100, 100, 100, 100};
    std::vector<uint16_t> other = striped_frame(256, 64, flat);
    int32_t before = r->gains[4];
    estimate_stripe_gains(fh, r, other.data());
    EXPECT_EQ(r->gains[4], before);
}

TEST(VerticalStripes, DitherIsTheSequenceOfRandBeforeAnySeed) {
    srand(1);  // the sequence rand() yields when it was never seeded
    dither_sequence dither;
    for (int i = 0; i < 1000000; i++) ASSERT_EQ(dither.next(), rand()) << i;
}

// Phases that differ by less than the dither's step, so the gains depend
// on the numbers drawn.
std::vector<uint16_t> faintly_striped_frame(int w, int h, int level) {
    const double percent[8] = {100, 100, 100.03, 99.96, 100.02, 99.97, 100.04, 99.98};
    std::vector<uint16_t> px(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            px[size_t(y) * w + x] = uint16_t(2048 + (level + (x * 7 + y * 13) % 5) * percent[x % 8] / 100.0 + 0.5);
    return px;
}

struct gains {
    int32_t g[8];
    bool operator==(const gains& o) const { return std::equal(g, g + 8, o.g); }
};
void PrintTo(const gains& x, std::ostream* os) {
    for (int32_t v : x.g) *os << v << " ";
}

gains estimate(const std::string& /*which*/, const frame_headers& fh, const std::vector<uint16_t>& px) {
    stripe_record record;
    stripe_record* r = &record;
    estimate_stripe_gains(fh, r, px.data());
    gains out;
    std::copy(r->gains, r->gains + 8, out.g);
    return out;
}

TEST(VerticalStripes, GainsDoNotDependOnWhatWasEstimatedBeforeOrAtTheSameTime) {
    frame_headers fh = make_headers(512, 128);
    fh.rawi.sensor_frame_bytes = 64;  // every phase is measured
    const std::vector<uint16_t> a = faintly_striped_frame(512, 128, 700);
    const std::vector<uint16_t> b = faintly_striped_frame(512, 128, 3000);
    const gains a_alone = estimate("/src/a_alone.KRX", fh, a);
    const gains b_alone = estimate("/src/b_alone.KRX", fh, b);
    EXPECT_EQ(estimate("/src/a_after_b.KRX", fh, a), a_alone);
    EXPECT_EQ(estimate("/src/b_after_a.KRX", fh, b), b_alone);
    for (int round = 0; round < 4; round++) {
        gains a_together, b_together;
        const std::string n = std::to_string(round);
        std::thread other([&] { b_together = estimate("/src/b_together" + n + ".KRX", fh, b); });
        a_together = estimate("/src/a_together" + n + ".KRX", fh, a);
        other.join();
        EXPECT_EQ(a_together, a_alone) << round;
        EXPECT_EQ(b_together, b_alone) << round;
    }
    // Draws from rand() elsewhere in the process leave the gains alone.
    for (int i = 0; i < 12345; i++) rand();
    EXPECT_EQ(estimate("/src/a_after_rand.KRX", fh, a), a_alone);
}

TEST(VerticalStripes, EvenPhasesMeanNoCorrection) {
    const double percent[8] = {100, 100, 100.05, 99.95, 100, 100.05, 99.95, 100};
    frame_headers fh = make_headers(256, 64);
    std::vector<uint16_t> first = striped_frame(256, 64, percent);
    stripe_record record;
    stripe_record* r = &record;
    estimate_stripe_gains(fh, r, first.data());
    EXPECT_EQ(r->stripes_present.load(), 0);
    const double strong[8] = {100, 100, 90, 90, 90, 90, 90, 90};
    std::vector<uint16_t> later = striped_frame(256, 64, strong), copy = later;
    correct_vertical_stripes(fh, r, later.data(), later.size());
    EXPECT_EQ(later, copy);
}

struct apply_case {
    const char* what;
    int value;
    int expected;  // -1: scaled by the gain
};

TEST(VerticalStripes, ApplicationLimits) {
    stripe_record r;
    for (int j = 0; j < 8; j++) r.gains[j] = 65536;
    r.gains[3] = 65536 * 2;
    r.gains[5] = 0;  // not corrected
    r.stripes_present = 1;
    frame_headers fh = make_headers(16, 2);
    const apply_case cases[] = {
        {"at black + 64: unchanged", 2048 + 64, 2048 + 64},
        {"at black + 65: scaled", 2048 + 65, 2048 + 130},
        {"above white after scaling: white", 9000, 15000},
        {"below black: unchanged", 100, 100},
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> px(32, uint16_t(c.value));
        correct_vertical_stripes(fh, &r, px.data(), px.size());
        EXPECT_EQ(px[3], c.expected) << c.what;
        EXPECT_EQ(px[11 + 16], c.expected) << c.what;
        EXPECT_EQ(px[5], c.value) << c.what;  // gain 0
        EXPECT_EQ(px[2], c.value) << c.what;  // unity gain
    }
    // A pixel count beyond the frame is held to the frame.
    std::vector<uint16_t> px(32 + 8, 3000);
    correct_vertical_stripes(fh, &r, px.data(), 1u << 30);
    EXPECT_EQ(px[32 + 3], 3000);
    EXPECT_EQ(px[3], 2048 + 2 * 952);
    // Null record: nothing.
    correct_vertical_stripes(fh, nullptr, px.data(), 32);
}

TEST(VerticalStripes, WidthNotMultipleOfEightNeverCorrected) {
    const double percent[8] = {100, 100, 100, 100, 97, 100, 100, 100};
    frame_headers fh = make_headers(1932, 16);
    std::vector<uint16_t> px = striped_frame(1932, 16, percent), copy = px;
    stripe_record record;
    stripe_record* r = &record;
    estimate_stripe_gains(fh, r, px.data());
    EXPECT_EQ(r->stripes_present.load(), 1);
    correct_vertical_stripes(fh, r, px.data(), px.size());
    EXPECT_EQ(px, copy);
}

// Dark first frame: no usable samples, every compared phase gets gain 0
// (never corrected) and the flag reads 1; references stay at unity.
TEST(VerticalStripes, DarkFirstFrameLeavesPhasesUncorrected) {
    frame_headers fh = make_headers(64, 16);
    fh.rawi.sensor_frame_bytes = 0;
    std::vector<uint16_t> dark(64 * 16, 2048 + 10);
    stripe_record record;
    stripe_record* r = &record;
    estimate_stripe_gains(fh, r, dark.data());
    EXPECT_EQ(r->stripes_present.load(), 1);
    for (int j = 2; j < 8; j++) EXPECT_EQ(r->gains[j], 0) << j;
    std::vector<uint16_t> later(64 * 16, 5000), copy = later;
    correct_vertical_stripes(fh, r, later.data(), later.size());
    EXPECT_EQ(later, copy);
}

// The gains belong to one version of one recording: its handle keeps them
// and releases them with itself, and clip.KRX and clip.krx have their own.
TEST(VerticalStripes, OneRecordPerRecordingHandle) {
    release_recordings();
    recording_ptr upper = open_recording("/src/no-such/Case.KRX");
    std::shared_ptr<stripe_record> a = stripe_record_of(*upper);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(stripe_record_of(*upper), a);
    EXPECT_EQ(stripe_record_of(*open_recording("/src/no-such/Case.KRX")), a);
    EXPECT_NE(stripe_record_of(*open_recording("/src/no-such/case.krx")), a);
    std::weak_ptr<stripe_record> kept = a;
    a.reset();
    upper.reset();
    release_recordings();
    EXPECT_TRUE(kept.expired()) << "released with the handle";
}

}  // namespace
