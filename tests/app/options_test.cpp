// The option parse: which field each option sets, and what is left over for
// the FUSE library.
#include <fuse.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/env_expand.h"
#include "app/krxfs_main.h"
#include "app/options.h"
#include "settings/krxfs_config.h"
#include "settings/settings_table.h"

namespace {

// The status of one parse and the words left after the program name. The values it set stay in the
// global krxfs_config, where the tests read them until the next parse resets it.
struct parsed {
    int status;
    std::vector<std::string> left;
};

// The option parse stores malloc'd copies of text values; drop the previous
// case's before starting over.
void reset_config() {
    std::free(krxfs_config.krx_path);
    std::free(krxfs_config.port);
    std::free(krxfs_config.index_dir);
    // This also clears the three pointers just freed; otherwise the next reset would free the same
    // memory again.
    krxfs_config = krxfs_config_t{};
}

parsed parse(std::vector<std::string> words) {
    reset_config();
    words.insert(words.begin(), "krxfs");
    std::vector<char*> argv;
    // argv points into the strings of words, so the vector must not change from here on. That is
    // why the program name is inserted first.
    for (std::string& w : words) argv.push_back(w.data());
    struct fuse_args args = FUSE_ARGS_INIT(int(argv.size()), argv.data());
    parsed out;
    out.status = krxfs_parse_options(&args);
    // The words are copied out before fuse_opt_free_args, which may release the argument array.
    // Counting from 1 leaves out the program name.
    for (int i = 1; i < args.argc; i++) out.left.push_back(args.argv[i]);
    fuse_opt_free_args(&args);
    return out;
}

TEST(options, both_spellings_of_the_source_directory) {
    for (const char* option : {"--krx_dir=/d/clips", "--krx-dir=/d/clips"}) {
        ASSERT_EQ(parse({option}).status, 0);
        ASSERT_NE(krxfs_config.krx_path, nullptr);
        EXPECT_STREQ(krxfs_config.krx_path, "/d/clips") << option;
    }
}

struct int_option_case {
    std::vector<std::string> words;
    // A pointer to member lets one loop check a different field of krxfs_config for each case.
    int krxfs_config_t::*field;
    int value;
};

TEST(options, switches_and_integers_set_their_fields) {
    // The cases expecting 0 give two switches because 0 is also the starting value: --mean23 first
    // sets 1, and --amaze-edge has to bring it back to 0. Alone, --amaze-edge would pass even if
    // it did nothing.
    const int_option_case cases[] = {
        {{"--resolve-naming"}, &krxfs_config_t::name_scheme, 1},
        {{"--cs2x2"}, &krxfs_config_t::chroma_smooth, 2},
        {{"--cs3x3"}, &krxfs_config_t::chroma_smooth, 3},
        {{"--cs5x5"}, &krxfs_config_t::chroma_smooth, 5},
        {{"--bad-pix"}, &krxfs_config_t::badpix, 1},
        {{"--really-bad-pix"}, &krxfs_config_t::badpix, 2},
        {{"--stripes"}, &krxfs_config_t::stripes, 1},
        {{"--dual-iso-preview"}, &krxfs_config_t::dual_iso, 1},
        {{"--dual-iso"}, &krxfs_config_t::dual_iso, 2},
        {{"--mean23"}, &krxfs_config_t::hdr_interpolation_method, 1},
        {{"--mean23", "--amaze-edge"}, &krxfs_config_t::hdr_interpolation_method, 0},
        {{"--no-alias-map"}, &krxfs_config_t::hdr_no_alias_map, 1},
        {{"--no-alias-map", "--alias-map"}, &krxfs_config_t::hdr_no_alias_map, 0},
        {{"--deflicker=3000"}, &krxfs_config_t::deflicker, 3000},
        {{"--fix-pattern-noise"}, &krxfs_config_t::fix_pattern_noise, 1},
        {{"--version"}, &krxfs_config_t::show_version, 1},
    };
    for (const int_option_case& c : cases) {
        ASSERT_EQ(parse(c.words).status, 0) << c.words[0];
        EXPECT_EQ(krxfs_config.*c.field, c.value) << c.words.back();
    }
}

TEST(options, fps_is_a_double_and_stays_zero_without_the_option) {
    parse({"--fps=25"});
    EXPECT_EQ(krxfs_config.fps, 25.0);
    parse({"--fps=23.976"});
    // An exact comparison holds here because the parse has to reach the same double as the
    // literal, not one close to it.
    EXPECT_EQ(krxfs_config.fps, 23.976);
    // parse resets the settings first, so the zero below comes from the missing option and not
    // from an earlier case.
    parse({"--stripes"});
    EXPECT_EQ(krxfs_config.fps, 0.0);
}

TEST(options, port_is_kept_as_text) {
    parse({"--port=8123"});
    ASSERT_NE(krxfs_config.port, nullptr);
    EXPECT_STREQ(krxfs_config.port, "8123");
}

// Absent: beside each recording; empty: nowhere; else that directory.
TEST(options, index_dir_tells_absent_from_empty) {
    parse({"--stripes"});
    EXPECT_EQ(krxfs_config.index_dir, nullptr);
    parse({"--index-dir="});
    ASSERT_NE(krxfs_config.index_dir, nullptr);
    EXPECT_STREQ(krxfs_config.index_dir, "");
    parse({"-o", "index-dir=/var/krx"});
    ASSERT_NE(krxfs_config.index_dir, nullptr);
    EXPECT_STREQ(krxfs_config.index_dir, "/var/krx");
}

TEST(options, the_mount_point_and_fuse_options_are_left_in_order) {
    parsed p = parse({"-o", "ro", "--krx-dir=/d", "/mnt/krx", "--stripes", "-f"});
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.left, (std::vector<std::string>{"-o", "ro", "/mnt/krx", "-f"}));
}

TEST(options, a_malformed_or_out_of_range_value_is_a_parse_error) {
    // These cover text that is no number, digits followed by letters, values on either side of the
    // range, infinity, not-a-number and an empty value, which must not pass as 0.
    for (const char* option : {"--deflicker=lots", "--deflicker=-5", "--deflicker=3000abc", "--deflicker=70000",
                               "--fps=inf", "--fps=nan", "--fps=-1", "--fps=", "--fps=1e9"})
        EXPECT_EQ(parse({option}).status, -1) << option;
    // The ends of the ranges are themselves accepted: 65535 for deflicker, 0 and 1000 for fps.
    for (const char* option : {"--deflicker=65535", "--fps=1000", "--fps=0"})
        EXPECT_EQ(parse({option}).status, 0) << option;
}

TEST(options, every_option_also_works_inside_o_without_its_dashes) {
    parsed p = parse({"-o", "krx_dir=/media/card,port=8001,bad-pix,allow_other", "-o", "fps=25,cs3x3", "/mnt/krx"});
    ASSERT_EQ(p.status, 0);
    EXPECT_STREQ(krxfs_config.krx_path, "/media/card");
    EXPECT_STREQ(krxfs_config.port, "8001");
    EXPECT_EQ(krxfs_config.badpix, 1);
    EXPECT_EQ(krxfs_config.chroma_smooth, 3);
    EXPECT_EQ(krxfs_config.fps, 25.0);
    // The program's own items are taken out of each list. From the first only allow_other stays
    // behind its -o; the second list is used up, and its -o goes with it.
    EXPECT_EQ(p.left, (std::vector<std::string>{"-o", "allow_other", "/mnt/krx"}));
    EXPECT_EQ(parse({"-o", "deflicker=-5", "/mnt/krx"}).status, -1);
    // Every spelling of the table is accepted in both forms.
    for (const setting_def& s : settings_table)
        for (const setting_option& o : s.options) {
            std::string word = o.spelling;
            const size_t marker = word.find("=%");
            // Puts a value of the right type in place of the marker: --deflicker=%d becomes
            // --deflicker=1, and a text option gets x. Spellings without a marker are switches and
            // stay as they are.
            if (marker != std::string::npos) word = word.substr(0, marker + 1) + (s.type == setting_type::text ? "x" : "1");
            EXPECT_EQ(parse({word}).status, 0) << word;
            // substr(2) drops the two dashes, which gives the form used inside -o. Nothing may be
            // left over for the FUSE library afterwards.
            EXPECT_EQ(parse({"-o", word.substr(2)}).status, 0) << word;
            EXPECT_TRUE(parse({"-o", word.substr(2)}).left.empty()) << word;
        }
}

TEST(options, the_first_of_two_non_options_is_the_source_directory) {
    parsed p = parse({"/media/card", "/mnt/krx", "-o", "port=8001,ro"});
    ASSERT_EQ(p.status, 0);
    ASSERT_NE(krxfs_config.krx_path, nullptr);
    EXPECT_STREQ(krxfs_config.krx_path, "/media/card");
    // The remaining FUSE option comes out ahead of the mount point although it was given after it.
    EXPECT_EQ(p.left, (std::vector<std::string>{"-o", "ro", "/mnt/krx"}));

    p = parse({"-f", "--", "/media/card", "-mnt"});  // after "--" everything is a non-option
    ASSERT_EQ(p.status, 0);
    EXPECT_STREQ(krxfs_config.krx_path, "/media/card");
    // The "--" has to stay in the list: without it, the library would read -mnt as an option and
    // not as the mount point.
    EXPECT_EQ(p.left, (std::vector<std::string>{"-f", "--", "-mnt"}));

    p = parse({"/mnt/krx"});  // one alone is the mount point
    EXPECT_EQ(krxfs_config.krx_path, nullptr);
    EXPECT_EQ(p.left, (std::vector<std::string>{"/mnt/krx"}));

    // Giving the source both as an option and as a plain path is accepted when the two agree; two
    // different paths are an error.
    EXPECT_EQ(parse({"--krx_dir=/media/card", "/media/card", "/mnt/krx"}).status, 0);
    EXPECT_EQ(parse({"--krx_dir=/elsewhere", "/media/card", "/mnt/krx"}).status, -1);
}

TEST(options, help_is_seen_and_taken_out) {
    // The argument list is built by hand here because parse() does not pass on a command_line,
    // which is where the help flag is reported.
    command_line line;
    std::vector<std::string> words = {"krxfs", "--help", "/mnt"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    struct fuse_args args = FUSE_ARGS_INIT(int(argv.size()), argv.data());
    reset_config();
    ASSERT_EQ(krxfs_parse_options(&args, &line), 0);
    EXPECT_TRUE(line.help);
    // The program name and /mnt remain; --help is gone, so the library does not see it.
    EXPECT_EQ(args.argc, 2);
    fuse_opt_free_args(&args);
}

struct expansion_case {
    const char* text;
    std::optional<std::string> expanded;
};

TEST(environment_expansion, replaces_set_variables_and_keeps_the_rest) {
    setenv("KRXFS_TEST_HOME", "/home/film", 1);
    unsetenv("KRXFS_TEST_UNSET");
    const std::string long_value(300, 'x');
    setenv("KRXFS_TEST_LONG", long_value.c_str(), 1);
    // In the second case the double percent sign closes one name and opens the next; it is not an
    // escaped sign. An unset name and a lone percent sign stay as typed, while a result that is
    // too long gives no value instead of a shortened one.
    const expansion_case cases[] = {
        {"%KRXFS_TEST_HOME%/clips", std::string("/home/film/clips")},
        {"%KRXFS_TEST_HOME%%KRXFS_TEST_HOME%", std::string("/home/film/home/film")},
        {"%KRXFS_TEST_UNSET%/clips", std::string("%KRXFS_TEST_UNSET%/clips")},
        {"100%", std::string("100%")},
        {"/plain/path", std::string("/plain/path")},
        {"%KRXFS_TEST_LONG%", std::nullopt},  // longer than the expansion buffer
    };
    for (const expansion_case& c : cases) EXPECT_EQ(expand_environment_strings(c.text), c.expanded) << c.text;
    EXPECT_EQ(expand_environment_strings(nullptr), std::nullopt);
    // The limit holds for text without variables as well: 259 characters pass and 260 do not,
    // which is what a buffer of 260 with its closing NUL can hold.
    EXPECT_EQ(expand_environment_strings(std::string(259, 'a').c_str()), std::string(259, 'a'));
    EXPECT_EQ(expand_environment_strings(std::string(260, 'a').c_str()), std::nullopt);
}

}  // namespace
