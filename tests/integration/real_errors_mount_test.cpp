// The message a tool prints for a failure in the mount is the system's own.
#include <string>
#include <vector>

#include "support/mount_fixture.h"
#include "support/subprocess.h"

namespace {

// One command that has to fail, with the text expected somewhere in its stderr. The tools add
// their own words around the system's message, so the test searches for it rather than comparing
// whole lines.
struct tool_case {
    std::vector<std::string> argv;  // "MNT/" is replaced by the mount point
    const char* message;
};

using real_errors_mount_test = mount_test;

TEST_F(real_errors_mount_test, tools_print_the_real_reason) {
    ASSERT_TRUE(fs.write_source_file("plain.txt", "text"));
    ASSERT_TRUE(fs.mount());
    // Linux file systems commonly limit one name to 255 bytes, so 300 is too long whichever tool
    // asks.
    const std::string long_name = std::string(300, 'n');
    const tool_case cases[] = {
        {{"touch", "MNT/" + long_name}, "File name too long"},
        {{"mkdir", "MNT/" + long_name}, "File name too long"},
        {{"ls", "MNT/" + long_name}, "File name too long"},
        {{"ls", "MNT/plain.txt/"}, "Not a directory"},
        {{"touch", "MNT/plain.txt/new"}, "Not a directory"},
        {{"ls", "MNT/missing"}, "No such file or directory"},
    };
    for (const tool_case& c : cases) {
        // The copy takes the real paths, while the failure messages below still print the short
        // MNT/ form from the table.
        std::vector<std::string> argv = c.argv;
        for (std::string& a : argv)
            if (a.compare(0, 4, "MNT/") == 0) a = fs.mnt(a.substr(4));
        process_result r = run_process(argv);
        EXPECT_NE(r.status, 0) << c.argv[0] << " " << c.argv[1];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.argv[0] << " " << c.argv[1] << ": " << r.err;
    }
    EXPECT_EQ(fs.stderr_text().find("leaves the source directory"), std::string::npos);
}

}  // namespace
