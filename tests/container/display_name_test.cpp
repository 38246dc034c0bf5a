// The names recordings are listed under: the file name cut at its first
// dot, or a date-based name from the first frame's headers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "container/display_name.h"
#include "krx_writer/krx_writer.h"

namespace {

class display_name_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/krxfs-names-XXXXXX";
        root = mkdtemp(pattern);
        for (const char* file : {"/clip07.KRX", "/A.B.KRX"}) close(open((root + file).c_str(), O_CREAT | O_WRONLY, 0644));
    }
    static void TearDownTestSuite() {
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    static std::string root;
};
std::string display_name_test::root;

TEST_F(display_name_test, display_name_is_the_file_name_cut_at_its_first_dot) {
    EXPECT_EQ(recording_display_name(root + "/clip07.KRX", 0), opt_string("clip07"));
    EXPECT_EQ(recording_display_name(root + "/A.B.KRX", 0), opt_string("A"));
    EXPECT_EQ(recording_display_name("/clips/a\\clip07.krx", 0), opt_string("a\\clip07"));
    EXPECT_EQ(recording_display_name(root + "/notes.txt", 0), std::nullopt);
}

TEST_F(display_name_test, date_based_display_name_needs_readable_frame_headers) {
    krx_recording_plan plan;
    plan.path = root + "/dated.KRX";
    plan.frame_count = 1;
    ASSERT_TRUE(write_recording(plan));
    EXPECT_EQ(recording_display_name(plan.path, 1), opt_string("dated_1_2016-02-19_0001_C0000"));
    EXPECT_EQ(recording_display_name(root + "/clip07.KRX", 1), opt_string("clip07"));  // empty file: no headers
    EXPECT_EQ(recording_display_name(plan.path, 2), opt_string("dated"));  // other values: the cut name
}

}  // namespace
