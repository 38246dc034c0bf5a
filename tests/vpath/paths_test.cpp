// Path and string routines of the namespace, on a small source tree:
//   src/clip07.KRX          a recording (only its name and existence matter here)
//   src/sub/clip07.KRX
//   src/A.B.KRX
//   src/dir.krx/            a directory with a recording's name
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "settings/krxfs_config.h"
#include "vpath/paths.h"
#include "vpath/strings.h"

namespace {

// The tree is built once for the suite and shared by its tests, which only look names up in it and
// create nothing there.
class paths_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/krxfs-paths-XXXXXX";
        root = mkdtemp(pattern);
        // clip07.KRD is the companion directory of clip07.KRX. With it on disk, a path through it
        // can be shown to be plain and not part of a recording.
        for (const char* dir : {"/sub", "/dir.krx", "/clip07.KRD"}) mkdir((root + dir).c_str(), 0777);
        for (const char* file : {"/clip07.KRX", "/sub/clip07.KRX", "/A.B.KRX"})
            close(open((root + file).c_str(), O_CREAT | O_WRONLY, 0644));
        // The path routines take the source directory from this global setting, so it must be set
        // before a test of the fixture runs. Tests declared with plain TEST do not rely on it.
        krxfs_config.krx_path = strdup(root.c_str());
    }
    static void TearDownTestSuite() {
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    static std::string root;
};
std::string paths_test::root;

struct join_case {
    opt_string a, b, joined;
};

// A separator is added only where neither side brings one, and one of two is dropped: "/src/" and
// "/x" give "/src/x". An empty second part still leaves the trailing "/", while a missing part on
// either side makes the whole result missing.
TEST(join_path, joins_with_exactly_one_separator) {
    const join_case cases[] = {
        {"/d\\", "\\x", "/d\\/\\x"},  // "\\" is part of a name
        {"/src/", "/x", "/src/x"},
        {"/src/", "x", "/src/x"},
        {"/src", "/", "/src/"},
        {"/src", "", "/src/"},
        {std::nullopt, "x", std::nullopt},
        {"/src", std::nullopt, std::nullopt},
    };
    for (const join_case& c : cases)
        EXPECT_EQ(join_path(c.a, c.b), c.joined) << (c.a ? *c.a : "(none)") << " + " << (c.b ? *c.b : "(none)");
}

// concat_string3 puts a "/" between its parts and concat_string puts nothing there. A missing
// input yields a missing result, not an empty string.
TEST(string_routines, concat_copy_and_separators) {
    EXPECT_EQ(concat_string3(std::string("a"), std::string("b")), opt_string("a/b"));
    EXPECT_EQ(concat_string(std::string("a"), std::string("b")), opt_string("ab"));
    EXPECT_EQ(concat_string(std::nullopt, std::string("b")), std::nullopt);
    EXPECT_EQ(copy_string(nullptr), std::nullopt);
    EXPECT_TRUE(is_separator('/'));
    EXPECT_FALSE(is_separator('\\'));
}

struct suffix_case {
    const char* text;
    const char* suffix;
    bool expected;
};

// A text shorter than the suffix never matches, and one equal to it does. An empty text with an
// empty suffix counts as no match, and a null text is accepted and gives false.
TEST(ends_with_nocase, ignores_ascii_case_only) {
    const suffix_case cases[] = {
        {"clip.KRX", ".krx", true}, {"clip.krx", ".krx", true}, {"clip.Krx", ".KRX", true},
        {"krx", ".krx", false},     {"", "", false},           {nullptr, ".krx", false},
        {".krx", ".krx", true},     {"clip.krx ", ".krx", false},
    };
    for (const suffix_case& c : cases)
        EXPECT_EQ(ends_with_nocase(c.text, c.suffix), c.expected) << (c.text ? c.text : "(null)") << " " << c.suffix;
}

struct frame_number_case {
    const char* name;
    // Signed and 64 bits wide because the cases include both -12 and 4294967295, which is past the
    // largest 32-bit signed value.
    int64_t frame;
};

// The number is normally the six characters before the last dot: "clip_  12x4.dng" leaves "
// 12x4", which reads as 12. A longer run of digits is taken whole, as in 1000000. A name without a
// number gives 0, the same result as frame 0, so the result alone does not tell the two apart.
TEST(frame_number_from_name, reads_the_digits_before_the_last_dot) {
    const frame_number_case cases[] = {
        {"x.DNG", 0},                                         // fewer than seven characters before the dot
        {"clip07_1_2016-02-19_0001_C0000_000042.dng", 42},
        {"clip07_000012.dng", 12},
        {"clip07_1000000.dng", 1000000},                      // the listing's names past 999,999
        {"clip07_4294967295.dng", 4294967295},
        {"clip07_1_2016-02-19_0001_C0000_1234567.dng", 1234567},
        {"clip07_999999.dng", 999999},
        {"no_extension_000123", 0},
        {"abcdefg.dng", 0},                                   // no digits
        {"clip_  12x4.dng", 12},                              // blanks, digits up to the first non-digit
        {"clip_-00012.dng", -12},
        {"/clip07.KRX/clip07_000003.dng", 3},
    };
    for (const frame_number_case& c : cases) EXPECT_EQ(frame_number_from_name(c.name), c.frame) << c.name;
}

// The extension decides the kind in any letter case, and nothing before it matters.
// is_generated_name asks in addition for a single name, so a "/" in it rules it out.
TEST(generated_names, kind_by_extension_alone) {
    EXPECT_EQ(generated_kind_of("x.DNG"), generated_kind::frame);
    EXPECT_EQ(generated_kind_of("a.wav"), generated_kind::audio);
    EXPECT_EQ(generated_kind_of("_PREVIEW.gif"), generated_kind::preview);
    EXPECT_EQ(generated_kind_of("clip.Log"), generated_kind::log);
    EXPECT_EQ(generated_kind_of("notes.txt"), generated_kind::none);
    EXPECT_TRUE(is_generated_name("anything.dng"));
    EXPECT_FALSE(is_generated_name("sub/a.dng"));
    EXPECT_TRUE(is_generated_name("sub\\a.dng"));  // one name with a backslash in it
    EXPECT_FALSE(is_generated_name(""));
}

// Only the text after the last dot changes, so "A.B.KRX" keeps its "A.B". The new extension is
// upper case even when the recording's was lower case.
TEST(companion_directory, replaces_the_last_extension) {
    EXPECT_EQ(companion_directory("/d/clips/clip07.KRX"), "/d/clips/clip07.KRD");
    EXPECT_EQ(companion_directory("/d/A.B.KRX"), "/d/A.B.KRD");
    EXPECT_EQ(companion_directory("/d/clip07.krx"), "/d/clip07.KRD");
}

struct split_case {
    const char* virtual_path;
    const char* recording;  // relative to the source directory; null: none
    const char* rest;
};

// Components are tried from the left, and the first one that is a recording ends the search; what
// follows becomes rest, without a leading "/". Repeated slashes collapse, a path with ".." is
// refused, and the recording has to exist as a file.
TEST_F(paths_test, split_recording_path_takes_the_first_recording_from_the_root) {
    const split_case cases[] = {
        {"/sub/clip07.KRX/clip07_000012.dng", "/sub/clip07.KRX", "clip07_000012.dng"},
        {"/sub/clip07.KRX", "/sub/clip07.KRX", ""},
        {"/sub/clip07.KRX/notes/a.txt", "/sub/clip07.KRX", "notes/a.txt"},
        {"/sub/clip07.KRX/notes\\a.txt", "/sub/clip07.KRX", "notes\\a.txt"},
        {"/sub\\clip07.KRX/x.dng", nullptr, nullptr},  // one component named "sub\\clip07.KRX"
        {"/sub/../clip07.KRX/x.dng", nullptr, nullptr},
        {"//sub//clip07.KRX//x.dng", "/sub/clip07.KRX", "x.dng"},
        {"/clip07.KRX/", "/clip07.KRX", ""},
        {"/dir.krx/x.dng", nullptr, nullptr},  // a directory is no recording
        {"/", nullptr, nullptr},
        {"/sub", nullptr, nullptr},
        {"/missing.KRX/x.dng", nullptr, nullptr},
        {"/clip07.KRD/notes.txt", nullptr, nullptr},
    };
    for (const split_case& c : cases) {
        std::optional<recording_split> split = split_recording_path(c.virtual_path);
        if (!c.recording) {
            EXPECT_FALSE(split) << c.virtual_path;
            // There is no split to look into in this case, so the checks below must not run.
            continue;
        }
        // ASSERT and not EXPECT, because the next lines dereference the result.
        ASSERT_TRUE(split) << c.virtual_path;
        EXPECT_EQ(split->recording, root + c.recording) << c.virtual_path;
        EXPECT_EQ(split->rest, c.rest) << c.virtual_path;
    }
}

// The real path is what real_path returns, and the kind comes from resolve_path; the test asks
// both about the same virtual path.
struct real_path_case {
    const char* virtual_path;
    const char* real;  // relative to the source directory; null: a generated file
    path_kind kind;
};

// A name directly inside a recording is generated when its extension says so, and has no real
// path. Any other name there maps into the .KRD directory, and so does a .dng one level deeper, as
// "/clip07.KRX/sub/a.dng" shows. Several targets, such as "/A.B.KRD/x.txt", are not on disk: the
// mapping does not require them to exist.
TEST_F(paths_test, real_path_of_each_kind) {
    const real_path_case cases[] = {
        {"/", "/", path_kind::plain},
        {"/sub", "/sub", path_kind::plain},
        {"/sub/notes.txt", "/sub/notes.txt", path_kind::plain},
        {"/sub\\notes.txt", "/sub\\notes.txt", path_kind::plain},
        {"/..\\..\\escape.txt", "/..\\..\\escape.txt", path_kind::plain},
        {"/clip07.KRX/..\\..\\t.txt", "/clip07.KRD/..\\..\\t.txt", path_kind::companion},
        {"/clip07.KRX", "/clip07.KRX", path_kind::recording_directory},
        {"/clip07.KRX/x.DNG", nullptr, path_kind::generated},
        {"/clip07.KRX/clip07.wav", nullptr, path_kind::generated},
        {"/clip07.KRX/_PREVIEW.gif", nullptr, path_kind::generated},
        {"/clip07.KRX/clip07.log", nullptr, path_kind::generated},
        {"/clip07.KRX/notes.txt", "/clip07.KRD/notes.txt", path_kind::companion},
        {"/clip07.KRX/sub/a.dng", "/clip07.KRD/sub/a.dng", path_kind::companion},
        {"/A.B.KRX/x.txt", "/A.B.KRD/x.txt", path_kind::companion},
    };
    for (const real_path_case& c : cases) {
        opt_string real = real_path(c.virtual_path);
        if (c.real)
            EXPECT_EQ(real, opt_string(root + c.real)) << c.virtual_path;
        else
            EXPECT_FALSE(real) << c.virtual_path;
        EXPECT_EQ(resolve_path(c.virtual_path).kind, c.kind) << c.virtual_path;
    }
}

struct render_case {
    const char* virtual_path;
    const char* recording;  // relative to the source directory; null: none
};

// A file is rendered from the recording that is its parent directory, and the recording's own path
// gives the recording too. Files in ordinary directories have none, even with a .dng name, and a
// path with ".." is refused here as well.
TEST_F(paths_test, recording_for_render_uses_the_parent_directory) {
    const render_case cases[] = {
        {"/clip07.KRX/clip07_000001.dng", "/clip07.KRX"},
        {"/sub/clip07.KRX/_PREVIEW.gif", "/sub/clip07.KRX"},
        {"/clip07.KRX", "/clip07.KRX"},
        {"/clip07.KRX/._clip07_000001.dng", nullptr},  // resource-fork files of other systems
        {"/x.dng", nullptr},
        {"/sub/x.dng", nullptr},
        {"/../clip07.KRX/clip07_000001.dng", nullptr},
        {"/clip07.KRX\\x.dng", nullptr},
    };
    for (const render_case& c : cases) {
        opt_string recording = recording_for_render(c.virtual_path);
        if (c.recording)
            EXPECT_EQ(recording, opt_string(root + c.recording)) << c.virtual_path;
        else
            EXPECT_FALSE(recording) << c.virtual_path;
    }
}

// The steps build on each other: the display name is unknown at first, resolves once it is added,
// and is unknown again after the release.
TEST_F(paths_test, name_map_resolves_display_names_case_blind) {
    const std::string recording = root + "/sub/clip07.KRX";
    EXPECT_FALSE(split_recording_path("/sub/Clip07_Shown/clip07_000000.dng"));
    name_map_add(recording, "/sub/Clip07_Shown");
    EXPECT_EQ(name_map_find("/SUB/clip07_shown"), opt_string(recording));
    EXPECT_FALSE(name_map_find("\\sub\\clip07_shown"));
    // The key differs from the first one only in case, so it counts as present and the new value
    // is dropped.
    name_map_add(root + "/other.KRX", "/sub/clip07_shown");  // a present key keeps its value
    EXPECT_EQ(name_map_find("/sub/Clip07_Shown"), opt_string(recording));

    // From here on the path routines have to consult the map too, since no "clip07_SHOWN" exists
    // on disk.
    std::optional<recording_split> split = split_recording_path("/sub/clip07_SHOWN/clip07_000000.dng");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->recording, recording);
    EXPECT_EQ(split->rest, "clip07_000000.dng");
    EXPECT_EQ(recording_for_render("/sub/Clip07_Shown/clip07_000000.dng"), opt_string(recording));
    // The companion directory takes the recording's real name, clip07.KRD, and not the name shown.
    EXPECT_EQ(real_path("/sub/Clip07_Shown/n.txt"), opt_string(root + "/sub/clip07.KRD/n.txt"));
    // The map outlives the test, so it is emptied to keep the display name from resolving in other
    // tests.
    release_name_map();
    EXPECT_FALSE(name_map_find("/sub/Clip07_Shown"));
}

}  // namespace
