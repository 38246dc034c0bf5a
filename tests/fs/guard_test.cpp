// The operation guard turns a thrown exception inside a body into the report
// line and -2, and the next operation runs normally. A hardware fault ends
// the process with a line naming the operation and its path: jumping out of
// the body would leave what it held (a lock) held for ever.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "fs/guard.h"

namespace {

// A write to a read-only page: a real access violation that the sanitizers
// do not intercept first.
int fault_by_read_only_write() {
    static void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    return 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KRXFS_SANITIZED 1  // division by zero is reported (and ended) by the sanitizer
#endif

#ifndef KRXFS_SANITIZED
int fault_by_division() {
    volatile int zero = 0;
    volatile int n = 7;
    return n / zero;
}
#endif

int throws() { throw std::runtime_error("corrupt frame"); }
int answers() { return 42; }

TEST(guard, an_exception_answers_minus_two_with_the_report_line) {
    testing::internal::CaptureStderr();
    int result = guarded("krxfs_wrap_read", 123, "/clip.KRX/clip_000000.dng", throws);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -2);
    EXPECT_EQ(err, "krxfs_wrap_read(123): caught exception 0xE06D7363 at address 0x00000000\n");
    // The thread is fit for the next operation.
    EXPECT_EQ(guarded("krxfs_wrap_getattr", 1, "/", answers), 42);
}

TEST(guard, a_healthy_body_passes_its_result_through_silently) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(guarded("krxfs_wrap_getattr", 7, "/", [] { return -13; }), -13);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

std::mutex held_by_the_operation;

int fault_holding_a_lock() {
    std::lock_guard<std::mutex> hold(held_by_the_operation);
    return fault_by_read_only_write();
}

struct fault_case {
    const char* name;
    int (*body)();
    const char* code;  // as printed
};

TEST(guard, a_fault_ends_the_process_naming_the_operation_and_its_path) {
    const fault_case cases[] = {
        {"segfault", fault_by_read_only_write, "0xC0000005"},
        {"segfault holding a lock", fault_holding_a_lock, "0xC0000005"},
#ifndef KRXFS_SANITIZED
        {"division by zero", fault_by_division, "0xC0000094"},
#endif
    };
    for (const fault_case& c : cases) {
        const std::string line = std::string("krxfs_wrap_read\\(123\\): caught exception ") + c.code +
                                 " at address 0x[0-9A-F]{8} in '/clip\\.KRX/clip_000000\\.dng': the file system ends";
        EXPECT_DEATH(guarded("krxfs_wrap_read", 123, "/clip.KRX/clip_000000.dng", c.body), line) << c.name;
    }
}

}  // namespace

namespace {

TEST(guard, a_fault_outside_any_operation_still_ends_the_process) {
    EXPECT_EQ(guarded("krxfs_wrap_getattr", 1, "/", answers), 42);  // the handlers are installed
    EXPECT_DEATH(fault_by_read_only_write(), "");
}

}  // namespace
