// The manual page: made from the same table as the help, and read by man
// without complaint.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "app/man_page.h"
#include "app/options.h"
#include "support/subprocess.h"

namespace {

const std::string built_page = std::string(KRXFS_BUILD_DIR) + "/krxfs.1";

// Compares the file from the build with the text the table gives now, so a table changed without
// making the page again fails here.
TEST(man_page, the_built_page_is_the_one_the_table_makes) {
    EXPECT_EQ(read_text_file(built_page), krxfs_man_page());
}

TEST(man_page, formats_without_warnings_and_shows_every_option) {
    if (run_process({"sh", "-c", "command -v groff"}, 10).status != 0) GTEST_SKIP() << "no groff";
    // -ww turns on groff's warnings. The options after -P go to the terminal driver and suppress
    // overstriking and underlining, which would otherwise split the words searched for below.
    process_result r = run_process({"groff", "-man", "-Tascii", "-ww", "-P-cbu", built_page}, 30);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const described_option& d : described_options()) {
        EXPECT_NE(r.out.find(d.spelling), std::string::npos) << d.spelling;
        // Just the start of the help is looked for, since longer text may be broken across lines.
        EXPECT_NE(r.out.find(d.help.substr(0, 30)), std::string::npos) << d.help;
    }
    EXPECT_NE(r.out.find("fuse.krxfs  port=8001,bad-pix,allow_other  0  0"), std::string::npos);
}

}  // namespace
