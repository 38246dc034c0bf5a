// The program's entry, run as a process: what it prints and its status
// when it ends without mounting.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "app/options.h"
#include "settings/build_info.h"
#include "support/subprocess.h"

namespace {

// The %s, %f and %d are part of the expected output. The text is compared as it stands and not
// used as a format.
const char* const help_text =
    "\n\nKRXFS options:\n"
    "    --krx-dir=%s\n    --port=%s\n    --resolve-naming\n    --cs2x2\n    --cs3x3\n    --cs5x5\n"
    "    --bad-pix\n    --really-bad-pix\n    --stripes\n    --dual-iso-preview\n    --dual-iso\n"
    "    --amaze-edge\n    --mean23\n    --no-alias-map\n    --alias-map\n    --fps=%f\n    --deflicker=%d\n"
    "    --fix-pattern-noise\n    --read-ahead=%d\n    --index-dir=%s\n    --version\n\n";

// The version of the build and a date of the form YYYY-MM-DD.
const std::string version_text = std::string("Version: ") + krxfs_version() + "\nDate:    " + krxfs_build_date() + "\n";

// Gives each test a new temporary directory with an empty mnt inside, so that a usable source and
// mount point exist unless the test names other paths.
class entry_test : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X in place, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/krxfs-entry-XXXXXX";
        dir = mkdtemp(pattern);
        mnt = dir + "/mnt";
        mkdir(mnt.c_str(), 0777);
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string dir, mnt;
};

// The classic list first, then the usage and one described line per option.
void expect_help(const std::string& out) {
    EXPECT_EQ(out.compare(0, strlen(help_text), help_text), 0) << out;
    // Without the min, substr would throw on an output shorter than the list; this way a short
    // output shows up as a failed comparison.
    const std::string rest = out.substr(std::min(out.size(), strlen(help_text)));
    // 40 is the length of the expected usage text, so whatever follows it on the line is not
    // compared.
    EXPECT_EQ(rest.compare(0, 40, "usage: krxfs SOURCE MOUNTPOINT [options]"), 0) << rest;
    // The line start before and the space after pin down the whole spelling: a line for
    // --dual-iso-preview cannot pass for --dual-iso.
    for (const described_option& d : described_options())
        EXPECT_NE(rest.find("\n    " + d.spelling + " "), std::string::npos) << d.spelling;
    EXPECT_NE(rest.find("    --fps=RATE             frame rate written into the DNG files, 0 for the recording's own "
                        "(0 to 1000)\n"),
              std::string::npos);
}

TEST_F(entry_test, no_arguments_print_the_message_and_the_help) {
    process_result r = run_process({KRXFS_BINARY});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "krxfs: no krx path specified\n");
    expect_help(r.out);
    // The library's own options belong to the answer to --help and -h and must not appear after a
    // plain mistake.
    EXPECT_EQ(r.out.find("FUSE options:"), std::string::npos);
}

// A source without a mount point, or a mount point that is not there, is
// said in one line of our own.
TEST_F(entry_test, a_missing_mount_point_is_one_line) {
    const std::string missing = "krxfs: missing mount point (krxfs SOURCE MOUNTPOINT [options]); see krxfs --help\n";
    // In the first case the option parse by itself leaves a lone path as the mount point, yet the
    // program has to report the mount point as the missing part. The next two name the source
    // through an option, and the last has both paths but the second does not exist.
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{dir}, missing},
        {{"--krx_dir=" + dir}, missing},
        {{"-o", "krx_dir=" + dir, "-f"}, missing},
        {{dir, dir + "/nowhere"}, "krxfs: mount point cannot be used: " + dir + "/nowhere: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {KRXFS_BINARY};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        process_result r = run_process(argv);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(entry_test, help_shows_the_options_then_those_of_the_fuse_library) {
    for (const char* flag : {"--help", "-h"}) {
        process_result r = run_process({KRXFS_BINARY, flag});
        EXPECT_EQ(r.status, 0) << flag;
        expect_help(r.out);
        const size_t fuse = r.out.find("FUSE options:");
        ASSERT_NE(fuse, std::string::npos) << r.out;
        // The search starts at the heading, so the option has to stand in the library's part of
        // the text and not in the program's own.
        EXPECT_NE(r.out.find("-o allow_other", fuse), std::string::npos);
        EXPECT_EQ(r.err, "") << flag;
    }
}

TEST_F(entry_test, a_refused_value_names_the_option_and_its_range) {
    // The message repeats the option in the form it was typed, including a separate -o. Infinity
    // and a negative number count as out of range, while a word is not a number at all.
    const struct {
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {{"--fps=inf"}, "krxfs: --fps=inf is out of range (0 to 1000)\n"},
        {{"-o", "deflicker=-5"}, "krxfs: -o deflicker=-5 is out of range (0 to 65535)\n"},
        {{"--deflicker=lots"}, "krxfs: --deflicker=lots is not a number (0 to 65535)\n"},
    };
    for (const auto& c : cases) {
        // Source and mount point are both good here, which leaves the refused value as the reason
        // for the program to stop.
        std::vector<std::string> argv = {KRXFS_BINARY, "--krx-dir=" + dir};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        argv.push_back(mnt);
        process_result r = run_process(argv);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

// The version the build was configured with, from the project's own line.
std::string project_version() {
    std::ifstream in(std::string(KRXFS_SOURCE_DIR) + "/CMakeLists.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch m;
    // The group takes the digits and dots after VERSION, such as 1.2.3. An unreadable file or a
    // missing line gives an empty string, which the caller asserts against before building a
    // pattern from it.
    return std::regex_search(text, m, std::regex(R"(project\(krxfs VERSION ([0-9.]+))")) ? m[1].str() : "";
}

TEST_F(entry_test, version_names_the_project_version_and_the_build_date) {
    process_result r = run_process({KRXFS_BINARY, "--version"});
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(project_version().empty());
    // The dots of the version are escaped first, since a bare dot in a pattern matches any
    // character and 1.2 would then accept 1x2. The date is checked for its form, as the day of the
    // build is not known here.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("Version: " + std::regex_replace(project_version(), std::regex(R"(\.)"), R"(\.)") +
                                                   "\nDate:    20[0-9][0-9]-[01][0-9]-[0-3][0-9]\n")))
        << r.out;
}

TEST_F(entry_test, version_wins_over_a_valid_source_directory) {
    // The second command line has all that a mount in the foreground needs, so it shows that
    // --version ends the program before mounting.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{KRXFS_BINARY, "--version"},
          std::vector<std::string>{KRXFS_BINARY, "--krx_dir=" + dir, "--version", "-f", mnt}}) {
        process_result r = run_process(argv);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, version_text);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(entry_test, a_source_path_that_is_not_a_directory_is_refused) {
    std::string file = dir + "/clip.KRX";
    FILE* f = fopen(file.c_str(), "w");
    fclose(f);
    // An existing regular file, a path that is not there, and an unset variable. Expansion leaves
    // the unset name as typed, so the message shows it with its percent signs.
    for (const std::string& source : {file, dir + "/missing", std::string("%KRXFS_NOT_SET_ANYWHERE%")}) {
        process_result r = run_process({KRXFS_BINARY, "--krx-dir=" + source, "-f", mnt});
        EXPECT_EQ(r.status, 1) << source;
        EXPECT_EQ(r.err, "krxfs: krx path is not a directory: " + source + "\n") << source;
        EXPECT_EQ(r.out, "") << source;
    }
}

// As root every directory can be read, so the program runs as nobody there.
TEST_F(entry_test, a_source_directory_the_user_cannot_read_is_refused) {
    const std::string source = dir + "/locked";
    ASSERT_EQ(mkdir(source.c_str(), 0700), 0);
    std::vector<std::string> argv = {KRXFS_BINARY, source, mnt, "-f"};
    if (geteuid() == 0) {
        // mkdtemp makes the directory with mode 0700. It is opened to others so that user 65534
        // gets through it and is stopped by the locked directory itself, which stays 0700 and
        // belongs to root.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        // Mode bits bind an ordinary owner too, so mode 0 is enough when the test does not run as
        // root.
        ASSERT_EQ(chmod(source.c_str(), 0), 0);
    }
    process_result r = run_process(argv);
    // The mode is put back before the checks, because the skip below leaves the test early.
    chmod(source.c_str(), 0700);
    // Status 127 is taken to mean that the program could not be started as the other user, for
    // instance without setpriv; that says nothing about the refusal, so the test is skipped.
    if (r.status == 127) GTEST_SKIP() << "cannot run the program as another user: " << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "krxfs: krx path cannot be read: " + source + ": Permission denied\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(entry_test, an_unparsable_option_ends_at_once) {
    process_result r = run_process({KRXFS_BINARY, "--deflicker=lots", "--krx-dir=" + dir, mnt});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

}  // namespace
