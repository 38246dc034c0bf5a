// Under a naming scheme every listed name is one file or folder: display
// names that would be taken get a counter or a suffix, and a scheme change
// takes the names of the old one away.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/loopback.h"
#include "support/mount_fixture.h"

namespace {

using display_names_test = mount_test;

// The kernel asks about every name again, so what the mount answers shows.
const std::vector<std::string> ASK_EVERY_TIME = {"-oentry_timeout=0,attr_timeout=0,negative_timeout=0"};

// The frame size stays at the plan's default, 64 by 32, on which the expected file size further
// down rests.
krx_recording_plan recording(const std::string& path, uint32_t frames) {
    krx_recording_plan plan;
    plan.path = path;
    plan.frame_count = frames;
    return plan;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A failed ASSERT only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop the test as well.
void set_scheme(const mounted_fs& fs, int scheme) {
    const std::string answer = http_get_local(fs.port(), "/set_value?name_scheme=" + std::to_string(scheme));
    ASSERT_NE(answer.find("\"success\": true"), std::string::npos) << answer;
}

// The content is compared in the order the mount lists it, without sorting: for a recording the
// log, the frames by number, then the preview.
struct listed_case {
    std::string shown;
    std::vector<std::string> content;
};

TEST_F(display_names_test, names_without_extension_that_collide_get_a_suffix) {
    // Both names come out as "shot" under scheme 2. The differing frame counts, 2 and 3, show
    // which recording keeps the plain name and which becomes shot-2.
    ASSERT_TRUE(fs.write_recording(recording("shot.take2.KRX", 2)));
    ASSERT_TRUE(fs.write_recording(recording("shot.take3.KRX", 3)));
    ASSERT_TRUE(fs.write_recording(recording("clip.KRX", 1)));
    // A real folder holds the name clip.KRX would get, so the recording has to give way and
    // becomes clip-2.
    ASSERT_TRUE(fs.write_source_file("clip/mine.txt", "a real folder"));
    ASSERT_TRUE(fs.write_recording(recording("sub/clip.KRX", 1)));
    ASSERT_TRUE(fs.mount(ASK_EVERY_TIME));
    ASSERT_NO_FATAL_FAILURE(set_scheme(fs, 2));
    EXPECT_EQ(sorted(fs.list().value_or(std::vector<std::string>{})),
              (std::vector<std::string>{"clip", "clip-2", "shot", "shot-2", "sub"}));
    const listed_case cases[] = {
        {"clip", {"mine.txt"}},
        {"clip-2", {"clip-2.log", "clip-2_000000.dng", "_PREVIEW.gif"}},
        {"shot", {"shot.log", "shot_000000.dng", "shot_000001.dng", "_PREVIEW.gif"}},
        {"shot-2", {"shot-2.log", "shot-2_000000.dng", "shot-2_000001.dng", "shot-2_000002.dng", "_PREVIEW.gif"}},
    };
    for (const listed_case& c : cases) {
        EXPECT_EQ(fs.list(c.shown), c.content) << c.shown;
        // Only the real folder has a single entry. For the recordings entry 1 is the first frame,
        // of 65536 + 64 * 32 * 2 = 69632 bytes; an unreadable file counts as size 0 and fails.
        if (c.content.size() > 1) {
            EXPECT_EQ(fs.read_file(c.shown + "/" + c.content[1]).value_or("").size(), 65536u + 64 * 32 * 2)
                << c.shown;
        }
    }
    // Another folder's names are its own.
    EXPECT_EQ(fs.list("sub"), (std::vector<std::string>{"clip"}));

    // Back to the file names: the display names lead nowhere, at once.
    ASSERT_NO_FATAL_FAILURE(set_scheme(fs, 0));
    struct stat st;
    // The name clip is not among these, because it belongs to the real folder under either scheme.
    for (const char* gone : {"shot", "shot-2", "clip-2", "sub/clip"}) EXPECT_NE(stat(fs.mnt(gone).c_str(), &st), 0) << gone;
    EXPECT_EQ(fs.list("clip"), (std::vector<std::string>{"mine.txt"}));
    EXPECT_EQ(fs.list("clip.KRX"), (std::vector<std::string>{"clip.log", "clip_000000.dng", "_PREVIEW.gif"}));
}

TEST_F(display_names_test, date_based_names_of_one_day_count_up) {
    // Both recordings resolve to the same prefix and date, so only the counter tells them apart:
    // the one-frame recording must get 0001 and the two-frame one 0002.
    ASSERT_TRUE(fs.write_recording(recording("A001.first.KRX", 1)));
    ASSERT_TRUE(fs.write_recording(recording("A001.second.KRX", 2)));
    ASSERT_TRUE(fs.mount({"--resolve-naming", ASK_EVERY_TIME[0]}));
    const std::string one = "A001_1_2016-02-19_0001_C0000", two = "A001_1_2016-02-19_0002_C0000";
    std::vector<std::string> root = fs.list().value_or(std::vector<std::string>{});
    EXPECT_NE(std::find(root.begin(), root.end(), one), root.end());
    EXPECT_NE(std::find(root.begin(), root.end(), two), root.end());
    EXPECT_EQ(fs.list(one), (std::vector<std::string>{one + ".log", one + "_000000.dng", "_PREVIEW.gif"}));
    EXPECT_EQ(fs.list(two),
              (std::vector<std::string>{two + ".log", two + "_000000.dng", two + "_000001.dng", "_PREVIEW.gif"}));
}

}  // namespace
