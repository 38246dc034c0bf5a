// The panel of a mounted file system under load, idle clients and garbage:
// the panel keeps answering and the file system keeps serving frames.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/mount_fixture.h"
#include "support/subprocess.h"
#include "webgui/panel_http_client.h"

namespace {

krx_recording_plan clip(const std::string& name) {
    krx_recording_plan plan;
    plan.path = name;
    plan.frame_count = 12;
    plan.width = 96;
    plan.height = 64;
    return plan;
}

std::string frame_name(const std::string& stem, int frame) {
    char digits[16];
    snprintf(digits, sizeof digits, "%06d", frame);
    return stem + ".KRX/" + stem + "_" + digits + ".dng";
}

TEST_F(mount_test, panel_abuse_leaves_panel_and_file_system_serving) {
    ASSERT_TRUE(fs.write_recording(clip("a.KRX")));
    ASSERT_TRUE(fs.write_recording(clip("b.KRX")));
    ASSERT_TRUE(fs.mount());
    const int port = fs.port();
    const std::string expected = *fs.read_file(frame_name("a", 3));
    ASSERT_EQ(size_t(65536 + 96 * 64 * 2), expected.size());

    // A client that connects and never sends, and one that stops halfway.
    int idle = connect_local(port);
    int partial = connect_local(port);
    ASSERT_GE(idle, 0);
    ASSERT_GE(partial, 0);
    const char half[] = "GET /get_value HTTP/1.1\r\nHost: x\r\n";
    send(partial, half, sizeof half - 1, MSG_NOSIGNAL);

    const char* targets[] = {"/", "/get_value", "/a.KRX_ROWDATA.html", "/b.KRX/_PREVIEW.gif",
                             "/a.KRX", "/set_value?badpix=0", "/a.KRX/_PREVIEW.gif", "/..%2f..%2fetc/passwd"};
    const std::string garbage[] = {
        std::string("\x00\x01\xff junk\r\n\r\n", 12),
        "GET\r\n\r\n",
        "FROB / HTTP/1.1\r\n\r\n",
        "POST /set_value HTTP/1.1\r\nHost: x\r\nContent-Length: 999999\r\n\r\nbadpix=1",
        std::string(20000, 'A'),
    };
    std::atomic<int> answered{0}, reads_ok{0}, reads_bad{0};
    std::atomic<bool> done{false};

    // Readers of the file system while the panel is busy.
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; r++) {
        readers.emplace_back([&, r] {
            for (int i = 0; !done; i++) {
                auto bytes = fs.read_file(frame_name(r ? "b" : "a", i % 12));
                if (bytes && bytes->size() == expected.size())
                    reads_ok++;
                else
                    reads_bad++;
            }
        });
    }
    std::vector<std::thread> clients;
    for (int c = 0; c < 20; c++) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < 10; i++) {
                // each kind of garbage once, from five clients at the same time
                if (i == 0 && c < 5) http_exchange(port, garbage[c], 5000);
                http_answer a = http_get(port, targets[(c + i) % 8]);
                if (a.ok && a.status > 0) answered++;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    done = true;
    for (std::thread& t : readers) t.join();
    close(idle);
    close(partial);

    EXPECT_EQ(200, answered.load());
    EXPECT_GT(reads_ok.load(), 0);
    EXPECT_EQ(0, reads_bad.load());
    EXPECT_EQ(200, http_get(port, "/get_value").status);
    EXPECT_TRUE(fs.read_file(frame_name("a", 3)) == expected);
}

// A preview that cannot be made is an error with its reason on the panel,
// as the file is an I/O error in the mount; never an empty image.
TEST_F(mount_test, a_preview_that_cannot_be_made_answers_500_with_the_reason) {
    ASSERT_TRUE(fs.write_recording(clip("cut.KRX")));
    const std::string bytes = read_text_file(fs.src("cut.KRX"));
    const size_t first = bytes.find("VIDF");
    ASSERT_NE(first, std::string::npos);
    ASSERT_EQ(truncate(fs.src("cut.KRX").c_str(), off_t(first + 32 + 100)), 0);  // inside frame 0's pixels
    ASSERT_TRUE(fs.mount());

    http_answer a = http_get(fs.port(), "/cut.KRX/_PREVIEW.gif");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.headers["content-type"], "text/plain");
    EXPECT_EQ(a.body, "500 Internal Server Error: the first frame's pixels are missing or shorter than its size\n");
    const int fd = open(fs.mnt("cut.KRX/_PREVIEW.gif").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char byte;
    EXPECT_EQ(read(fd, &byte, 1), -1);
    EXPECT_EQ(errno, EIO);
    close(fd);
}

}  // namespace
