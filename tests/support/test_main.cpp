// The main of every test program. A program whose tests were all skipped
// (a tool or /dev/fuse missing) says so in a line that CTest turns into
// "skipped"; a program with any test passed or failed is judged by its
// exit status as usual.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (status == 0 && run.successful_test_count() == 0 && run.failed_test_count() == 0 &&
        run.skipped_test_count() > 0)
        std::printf("every test of this program was skipped\n");
    return status;
}
