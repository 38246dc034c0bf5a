// A "\\" in a name is an ordinary character: ordinary tools that use such
// names through the mount write and read inside the source directory, never
// above it.
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "support/mount_fixture.h"
#include "support/subprocess.h"

namespace {

// Runs shell commands on a mounted source directory, each using a name that would climb out if its
// backslashes were read as separators. Each row gives the script, whether it succeeds, the file it
// must leave below the source directory and the path that must stay absent. The recording and the
// mount come first, and the listing is checked after all rows have run.
struct escape_case {
    const char* what;
    const char* script;    // sh; $MNT, $ROOT and $TAG are set
    bool succeeds;
    const char* inside;    // below src/ with $TAG replaced; null: nothing is made
    const char* content;
    const char* outside;   // below the fixture's directory; must never appear
};

std::string with_tag(std::string text, const std::string& tag) {
    // Each search starts again from the front, so the tag itself must not contain $TAG or the loop
    // would not end.
    for (size_t at; (at = text.find("$TAG")) != std::string::npos;) text.replace(at, 4, tag);
    return text;
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat also finds a dangling link, which stat would miss.
    return lstat(path.c_str(), &st) == 0;
}

using backslash_names_test = mount_test;

TEST_F(backslash_names_test, names_with_backslashes_stay_inside_the_source_directory) {
    const escape_case cases[] = {
        {"echo into a name that climbs two levels",
         R"(echo x > "$MNT"/'..\..\escape-'"$TAG"'.txt')", true,
         R"(..\..\escape-$TAG.txt)", "x\n", "../escape-$TAG.txt"},
        {"cat of a name that climbs to /etc",
         R"(cat "$MNT"/'..\..\..\etc\hostname')", false, nullptr, nullptr, nullptr},
        {"tar member that climbs out of a recording directory",
         R"(mkdir -p "$ROOT/stage" && echo tar > "$ROOT/stage"/'..\..\..\t-'"$TAG"'.txt' &&
            tar --no-unquote -cf "$ROOT/a.tar" -C "$ROOT/stage" '..\..\..\t-'"$TAG"'.txt' &&
            tar -C "$MNT/clip.KRX" -xf "$ROOT/a.tar")", true,
         R"(clip.KRD/..\..\..\t-$TAG.txt)", "tar\n", "../t-$TAG.txt"},
    };
    krx_recording_plan plan;
    plan.path = "clip.KRX";
    plan.frame_count = 2;
    ASSERT_TRUE(fs.write_recording(plan));
    // This makes the real directory clip.KRD, where the file extracted into clip.KRX is expected.
    ASSERT_TRUE(fs.write_source_file("clip.KRD/.keep", ""));
    ASSERT_TRUE(fs.mount());
    // The outside paths lie beside the fixture's directory, so its own name as tag keeps them
    // apart from other fixtures' files.
    const std::string tag = fs.root().substr(fs.root().rfind('/') + 1);
    for (const escape_case& c : cases) {
        const std::string script = "MNT='" + fs.mnt() + "' ROOT='" + fs.root() + "' TAG='" + tag + "'; " + c.script;
        process_result r = run_process({"sh", "-c", script});
        EXPECT_EQ(r.status == 0, c.succeeds) << c.what << ": " << r.err;
        if (!c.succeeds) {
            EXPECT_EQ(r.out, "") << c.what;
        }
        if (c.inside) {
            EXPECT_EQ(read_text_file(fs.src(with_tag(c.inside, tag))), c.content) << c.what;
        }
        if (c.outside) {
            const std::string escaped = fs.root() + "/" + with_tag(c.outside, tag);
            EXPECT_FALSE(exists(escaped)) << c.what << ": " << escaped;
            // An escaped file would lie beyond the fixture's directory, so it is removed here.
            unlink(escaped.c_str());
        }
    }
    auto listing = fs.list();
    ASSERT_TRUE(listing);
    EXPECT_NE(std::find(listing->begin(), listing->end(), with_tag(R"(..\..\escape-$TAG.txt)", tag)),
              listing->end());
}

}  // namespace
