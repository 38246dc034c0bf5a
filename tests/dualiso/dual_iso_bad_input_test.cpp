// Frames neither dual-ISO entry can work on: a message on standard error,
// result 0, frame and record unchanged (and, under ASan, no read outside).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "dualiso/dual_iso.h"
#include "dualiso/interlaced_scene.h"

namespace {

// Builds a frame for each table row, damages it where the row says so, and hands it to an entry
// wrapped in a callable, so one loop serves both the preview and the reconstruction. A copy taken
// after the damage is the reference for the unchanged check. The last test stands apart because
// only the preview is told the buffer's size in bytes.
struct bad_case {
    const char* what;
    int w, h;
    // Null when the frame's size alone is what makes it unusable.
    std::function<void(interlaced_frame&)> spoil;
    const char* reason;  // part of the message
};

const bad_case kCases[] = {
    {"narrower than the sampling needs", 12, 160, nullptr, "too small"},
    {"height under 4", 192, 3, nullptr, "too small"},
    {"white at black", 192, 160, [](interlaced_frame& f) { f.headers.rawi.white_level = 2048; }, "not above"},
    {"white below black", 192, 160, [](interlaced_frame& f) { f.headers.rawi.white_level = 1000; }, "not above"},
    {"white above 14 bits", 192, 160, [](interlaced_frame& f) { f.headers.rawi.white_level = 65535; },
     "above 14 bits"},
    {"all one value", 192, 160, [](interlaced_frame& f) { std::fill(f.px.begin(), f.px.end(), 5000); },
     "every sample"},
    {"samples above 14 bits", 192, 160,
     [](interlaced_frame& f) {
         // A sample of 4096 or more leaves the 14-bit range: 5000 becomes 20000. White at 15000
         // becomes 60000, which still fits 16 bits, so nothing wraps back to a valid value.
         for (size_t i = 0; i < f.px.size(); i += 7) f.px[i] = uint16_t(f.px[i] * 4);
     },
     "samples above 14 bits"},
};

typedef std::function<int(interlaced_frame&)> entry;

void expect_left_alone(const char* name, const entry& run, const char* routine) {
    for (const bad_case& c : kCases) {
        interlaced_params p;
        p.w = c.w;
        p.h = c.h;
        interlaced_frame f = make_interlaced_frame(p, patch_scene());
        // Calling an empty std::function throws, hence the test first.
        if (c.spoil) c.spoil(f);
        // A buffer of exactly the frame's size, so ASan sees any overread.
        const interlaced_frame before = f;
        testing::internal::CaptureStderr();
        int result = run(f);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 0) << name << ": " << c.what;
        // The message must start its text with the routine's own name, so each entry has to report
        // under its own name.
        EXPECT_NE(err.find(std::string(routine) + ": "), std::string::npos) << name << ": " << c.what << ": " << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << name << ": " << c.what << ": " << err;
        EXPECT_EQ(f.px, before.px) << name << ": " << c.what;
        EXPECT_EQ(memcmp(&f.headers, &before.headers, sizeof f.headers), 0) << name << ": " << c.what;
    }
}

TEST(DualIsoBadInput, PreviewLeavesTheFrameAlone) {
    expect_left_alone(
        "preview", [](interlaced_frame& f) { return dual_iso_preview(f.headers, f.px.data(), f.bytes()); },
        "dual_iso_preview");
}

TEST(DualIsoBadInput, ReconstructionLeavesTheFrameAlone) {
    // The bad input must be refused whichever interpolation method is asked for.
    for (int method : {0, 1})
        expect_left_alone(
            method ? "mean23" : "edge-directed",
            [method](interlaced_frame& f) { return dual_iso_reconstruct(f.headers, f.px.data(), method, 1, 1, 2); },
            "dual_iso_reconstruct");
}

TEST(DualIsoBadInput, PreviewRefusesABufferSmallerThanTheFrame) {
    interlaced_frame f = make_interlaced_frame(interlaced_params{}, patch_scene());
    testing::internal::CaptureStderr();
    // Two bytes less is one 16-bit sample short; the real buffer stays whole, only the stated size
    // shrinks.
    EXPECT_EQ(dual_iso_preview(f.headers, f.px.data(), f.bytes() - 2), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("does not hold"), std::string::npos);
}

}  // namespace
