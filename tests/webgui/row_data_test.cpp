// The length a recording shows in the list of clips.
#include <gtest/gtest.h>

#include "webgui/panel_pages.h"

namespace {

TEST(row_data, duration_shows_hours_minutes_seconds_and_frames) {
    const struct {
        uint32_t frames, nom, den;
        const char* shown;
    } cases[] = {
        {24, 25000, 1000, "00:00:00+24"},  // under a second
        {250, 25000, 1000, "00:00:10+00"},
        {251, 25000, 1000, "00:00:10+01"},
        {24, 24000, 1001, "00:00:01+00"},  // 1.001 s at 23.976
        {23, 24000, 1001, "00:00:00+23"},
        {90000, 25000, 1000, "01:00:00+00"},
        {25 * 3725 + 7, 25000, 1000, "01:02:05+07"},
        {5, 0, 0, "00:00:00+05"},  // no rate: the frames alone
        {0, 25000, 1000, "00:00:00+00"},
    };
    for (const auto& c : cases) EXPECT_EQ(duration_text(c.frames, c.nom, c.den), c.shown) << c.frames;
}

}  // namespace
