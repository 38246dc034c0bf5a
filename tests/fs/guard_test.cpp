// The operation guard turns a thrown exception or a hardware fault inside a
// body into the report line and -2, and the next operation runs normally.
#include <sys/mman.h>

#include <gtest/gtest.h>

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

struct guard_case {
    const char* name;
    int (*body)();
    const char* code;  // as printed
};

int throws() { throw std::runtime_error("corrupt frame"); }
int answers() { return 42; }

TEST(guard, a_failing_body_answers_minus_two_with_the_report_line) {
    const guard_case cases[] = {
        {"exception", throws, "0xE06D7363"},
        {"segfault", fault_by_read_only_write, "0xC0000005"},
#ifndef KRXFS_SANITIZED
        {"division by zero", fault_by_division, "0xC0000094"},
#endif
    };
    for (const guard_case& c : cases) {
        testing::internal::CaptureStderr();
        int result = guarded("krxfs_wrap_read", 123, c.body);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -2) << c.name;
        EXPECT_EQ(err.rfind(std::string("krxfs_wrap_read(123): caught exception ") + c.code + " at address 0x", 0), 0u)
            << c.name << ": " << err;
        EXPECT_EQ(err.back(), '\n') << c.name;
        // The thread is fit for the next operation.
        EXPECT_EQ(guarded("krxfs_wrap_getattr", 1, answers), 42) << c.name;
    }
}

TEST(guard, a_healthy_body_passes_its_result_through_silently) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(guarded("krxfs_wrap_getattr", 7, [] { return -13; }), -13);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(guard, a_fault_in_an_inner_guard_stays_there) {
    int inner = 0;
    int outer = guarded("outer", 1, [&] {
        testing::internal::CaptureStderr();
        inner = guarded("inner", 2, fault_by_read_only_write);
        testing::internal::GetCapturedStderr();
        return 5;
    });
    EXPECT_EQ(inner, -2);
    EXPECT_EQ(outer, 5);
}

}  // namespace

namespace {

TEST(guard, a_fault_outside_any_operation_still_ends_the_process) {
    EXPECT_EQ(guarded("krxfs_wrap_getattr", 1, answers), 42);  // the handlers are installed
    EXPECT_DEATH(fault_by_read_only_write(), "");
}

}  // namespace
