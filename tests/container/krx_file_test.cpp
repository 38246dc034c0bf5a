// Opening files of the source directory: only regular files, never a
// blocking open, no link out of the source directory; reads checked
// against the size taken at open; the byte cursor over untrusted bytes.
#include "container/krx_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "container/byte_cursor.h"
#include "container/recording_dir.h"
#include "settings/krxfs_config.h"

namespace {

// Both link tests run over one table of these rows. The first test also derives the state of the
// krx_file from expected: 0 means open, anything else not open.
struct open_case {
    const char* name;  // the file opened, below the source directory
    int expected;      // 0, KRX_OPEN_NOT_REGULAR, KRX_OPEN_OUTSIDE or -errno
};

class open_source_files : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(write_file(outside.file("secret"), {'s'}));
        source = dir.file("src");
        ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((source + "/sub").c_str(), 0755), 0);
        ASSERT_TRUE(write_file(source + "/clip.KRX", {1, 2, 3, 4, 5}));
        ASSERT_EQ(mkfifo((source + "/fifo.KRX").c_str(), 0644), 0);
        ASSERT_EQ(symlink("clip.KRX", (source + "/inside.KRX").c_str()), 0);
        ASSERT_EQ(symlink("../clip.KRX", (source + "/sub/up.KRX").c_str()), 0);
        ASSERT_EQ(symlink(outside.file("secret").c_str(), (source + "/outside.IDX").c_str()), 0);
        // A link to the root directory lets a path go through sub/root and on to an absolute path,
        // so it can leave the source directory and come back into it.
        ASSERT_EQ(symlink("/", (source + "/sub/root").c_str()), 0);
        // The target is outside the source directory as well, yet the table expects
        // KRX_OPEN_NOT_REGULAR, so the file type decides the result here, not the place.
        ASSERT_EQ(symlink("/dev/zero", (source + "/device.K00").c_str()), 0);
        ASSERT_EQ(symlink("fifo.KRX", (source + "/to_fifo.KRX").c_str()), 0);
        int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string socket_path = source + "/socket.KRX";
        // Strictly less, because strcpy also writes the terminating zero into the fixed array.
        ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, socket_path.c_str());
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Closing the descriptor does not remove the bound name, so socket.KRX stays in the
        // directory as a socket for the tests to open.
        close(sock);
    }
    void TearDown() override {
        // Pairs with the strdup in the test that sets the path. Resetting it to null keeps the
        // source directory of one test from bounding the links of the next; free accepts null
        // where a test set none.
        std::free(krxfs_config.krx_path);
        krxfs_config.krx_path = nullptr;
    }
    recording_dir dir, outside;
    std::string source;
};

const open_case cases[] = {
    {"clip.KRX", 0},
    {"inside.KRX", 0},
    {"sub/up.KRX", 0},
    {"fifo.KRX", KRX_OPEN_NOT_REGULAR},
    {"to_fifo.KRX", KRX_OPEN_NOT_REGULAR},
    {"socket.KRX", KRX_OPEN_NOT_REGULAR},
    {"device.K00", KRX_OPEN_NOT_REGULAR},
    {"sub", KRX_OPEN_NOT_REGULAR},
    {"outside.IDX", KRX_OPEN_OUTSIDE},
    {"absent.KRX", -ENOENT},
};

TEST_F(open_source_files, only_regular_files_inside_the_source_directory_open) {
    krxfs_config.krx_path = strdup(source.c_str());
    for (const open_case& c : cases) {
        krx_file f;
        EXPECT_EQ(open_source_file(source + "/" + c.name, &f), c.expected) << c.name;
        EXPECT_EQ(f.is_open(), c.expected == 0) << c.name;
    }
    // Through a linked directory: what counts is where the file really is.
    krx_file f;
    EXPECT_EQ(open_source_file(source + "/sub/root" + source + "/clip.KRX", &f), 0);
    EXPECT_EQ(open_source_file(source + "/sub/root" + outside.file("secret"), &f), KRX_OPEN_OUTSIDE);
}

TEST_F(open_source_files, without_a_source_directory_the_files_own_directory_bounds_links) {
    for (const open_case& c : cases) {
        if (std::strchr(c.name, '/')) continue;  // "sub/up.KRX" leaves sub/ for its parent
        krx_file f;
        EXPECT_EQ(open_source_file(source + "/" + c.name, &f), c.expected) << c.name;
    }
    krx_file f;
    // The same link opens in the previous test. Here sub/ is the boundary, and ../clip.KRX lies
    // above it.
    EXPECT_EQ(open_source_file(source + "/sub/up.KRX", &f), KRX_OPEN_OUTSIDE);
}

TEST_F(open_source_files, the_size_is_taken_once_and_bounds_every_read) {
    krx_file f;
    ASSERT_EQ(open_source_file(source + "/clip.KRX", &f), 0);
    EXPECT_EQ(f.size(), 5u);
    uint8_t out[8] = {};
    EXPECT_TRUE(f.read_at(1, out, 4));
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[3], 5);
    // With a size of 5, {2, 4} ends at 6. {UINT64_MAX - 1, 4} would wrap to 2 if offset and length
    // were added first, so the check has to hold without that sum. {6, 0} fails although it is
    // empty, while an empty read at 5, exactly the end, succeeds below.
    struct range {
        uint64_t offset;
        size_t length;
    } outside_ranges[] = {{2, 4}, {5, 1}, {6, 0}, {UINT64_MAX - 1, 4}, {UINT64_MAX, 1}, {1, SIZE_MAX}};
    for (const range& r : outside_ranges) {
        // Preset to a nonzero value, so the 0 expected afterwards must have been stored by
        // read_at.
        errno = EINVAL;
        EXPECT_FALSE(f.read_at(r.offset, out, r.length)) << r.offset << "+" << r.length;
        EXPECT_EQ(errno, 0) << "refused before the system is asked";
    }
    EXPECT_TRUE(f.read_at(5, out, 0));
    EXPECT_EQ(f.read_up_to(3, out, 8), 2);
    EXPECT_EQ(f.read_up_to(UINT64_MAX, out, 8), 0);
    // The file shrinks after the open: the read says so instead of
    // returning stale or missing bytes as data.
    ASSERT_EQ(truncate((source + "/clip.KRX").c_str(), 2), 0);
    // The range 0+4 still fits the size of 5 taken at open, so the refusal comes from the read
    // itself, which finds 2 bytes.
    EXPECT_FALSE(f.read_at(0, out, 4));
    EXPECT_EQ(errno, EIO);
}

TEST(byte_cursor, reads_both_orders_and_never_moves_past_the_end) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    byte_cursor c(bytes, sizeof bytes);
    uint16_t a = 0, b = 0;
    uint32_t d = 0;
    EXPECT_TRUE(c.u16le(&a));
    EXPECT_EQ(a, 0x0201);
    EXPECT_TRUE(c.u16be(&b));
    EXPECT_EQ(b, 0x0304);
    EXPECT_FALSE(c.u32le(&d));  // three bytes left
    // Two 16-bit reads took four bytes, and the failed 32-bit read took none.
    EXPECT_EQ(c.position(), 4u);
    byte_cursor sub;
    EXPECT_FALSE(c.sub(4, &sub));
    EXPECT_TRUE(c.sub(2, &sub));
    EXPECT_EQ(sub.length(), 2u);
    EXPECT_TRUE(sub.u16be(&b));
    EXPECT_EQ(b, 0x0506);
    EXPECT_FALSE(sub.skip(1));
    // The successful sub(2) moved the parent over bytes 4 and 5, leaving byte 6. The refused skip
    // inside sub has no effect on the parent.
    EXPECT_EQ(c.remaining(), 1u);
    // Added to position 6, SIZE_MAX would wrap to 5 and look like a valid position.
    EXPECT_FALSE(c.skip(SIZE_MAX));
    EXPECT_TRUE(c.seek(0));
    EXPECT_TRUE(c.u32be(&d));
    EXPECT_EQ(d, 0x01020304u);
    EXPECT_FALSE(c.seek(8));
}

}  // namespace
