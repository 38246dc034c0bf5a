// A hardware fault inside an operation, injected by the test program's
// hook while the operation holds a lock, never leaves the mount hung: the
// process ends with a line naming the operation and its path, the callers
// get an error instead of waiting, the mount point is released, and a new
// mount on it starts at once.
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "support/mount_fixture.h"
#include "support/subprocess.h"

namespace {

struct fault_case {
    const char* path;  // below the mount; the hook faults on it
    const char* code;  // as reported
    int signal_number;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer reports the fault after the guard's line and ends the
// process itself; it catches a division by zero before it faults.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

const fault_case FAULTS[] = {
    {"inject-segv", "0xC0000005", SIGSEGV},
    {"inject-bus", "0xC0000006", SIGBUS},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    {"inject-fpe", "0xC0000094", SIGFPE},
#endif
};

class fault_ends_mount_test : public mount_test {};

TEST_F(fault_ends_mount_test, a_fault_ends_the_process_and_releases_the_mount_point) {
    krx_recording_plan plan;
    plan.path = "clip.KRX";
    plan.frame_count = 2;
    ASSERT_TRUE(fs.write_recording(plan));
    for (const fault_case& c : FAULTS) {
        SCOPED_TRACE(c.path);
        fs.use_binary(KRXFS_FAULT_INJECTION_BINARY);
        ASSERT_TRUE(fs.mount());
        // The first caller meets the fault; the second would need the lock it
        // left held. Neither waits.
        for (int caller = 0; caller < 2; caller++) {
            process_result r = run_process({"stat", fs.mnt(c.path)}, 60);
            EXPECT_NE(r.status, 0) << caller;
            EXPECT_NE(r.status, 128 + SIGKILL) << caller << ": still waiting after a minute";
        }
        for (int waited = 0; fs.is_mounted() && waited < 100; waited++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(fs.is_mounted()) << "the mount point was not released";
        const std::string err = fs.stderr_text();
        const std::string report = std::string("): caught exception ") + c.code + " at address 0x";
        const size_t at = err.find(report);
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.rfind("krxfs_wrap_getattr(", at), err.rfind('\n', at) + 1) << err;
        EXPECT_NE(err.find(" in '/" + std::string(c.path) + "': the file system ends\n", at), std::string::npos) << err;
        fs.unmount();
        if (SANITIZED) {
            EXPECT_NE(fs.exit_status(), 0);
        } else {
            EXPECT_EQ(fs.exit_status(), 128 + c.signal_number);
        }

        // A restart mounts at once and serves.
        fs.use_binary(KRXFS_BINARY);
        ASSERT_TRUE(fs.mount());
        EXPECT_TRUE(fs.read_file("clip.KRX/clip_000001.dng").has_value());
        ASSERT_TRUE(fs.unmount());
    }
}

}  // namespace
