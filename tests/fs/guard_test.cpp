// The operation guard turns a thrown exception or a hardware fault inside a
// body into the report line and -2, and the next operation runs normally.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fs/guard.h"

namespace {

int fault_by_null_write() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    return 0;
}

int fault_by_division() {
    volatile int zero = 0;
    volatile int n = 7;
    return n / zero;
}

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
        {"segfault", fault_by_null_write, "0xC0000005"},
        {"division by zero", fault_by_division, "0xC0000094"},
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
        inner = guarded("inner", 2, fault_by_null_write);
        testing::internal::GetCapturedStderr();
        return 5;
    });
    EXPECT_EQ(inner, -2);
    EXPECT_EQ(outer, 5);
}

}  // namespace
