#include "fs/guard.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <mutex>

#include "fs/operation_result.h"

// Defined only by the test program that injects faults into operations;
// the program users run has none.
extern "C" __attribute__((weak)) void krxfs_fault_hook(const char* wrapper, const char* path);

namespace {

// The number the report line gives each kind of failure: an access to a
// page that is not mapped or may not be written (SIGSEGV), a page of a file
// that has no bytes there (SIGBUS), an integer division by zero or
// overflow, another arithmetic fault, and a C++ exception thrown out of the
// body.
constexpr uint32_t GUARD_ACCESS_VIOLATION = 0xC0000005;
constexpr uint32_t GUARD_IN_PAGE_ERROR = 0xC0000006;
constexpr uint32_t GUARD_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr uint32_t GUARD_FLOAT_FAULT = 0xC0000090;
constexpr uint32_t GUARD_CXX_EXCEPTION = 0xE06D7363;

// The operation running on this thread, for the report of a fault.
struct guard_frame {
    const char* wrapper;
    int line;
    const char* path;
    uint32_t code;
};

thread_local guard_frame* active_frame = nullptr;

// The handlers that were installed before ours (a sanitizer's reporter, or
// the default action), which end the process after the report.
struct sigaction previous_segv, previous_bus, previous_fpe;

struct sigaction* previous_action(int signal_number) {
    switch (signal_number) {
    case SIGSEGV: return &previous_segv;
    case SIGBUS: return &previous_bus;
    default: return &previous_fpe;
    }
}

uint32_t fault_code(int signal_number, int si_code) {
    switch (signal_number) {
    case SIGSEGV: return GUARD_ACCESS_VIOLATION;
    case SIGBUS: return GUARD_IN_PAGE_ERROR;
    case SIGFPE: return (si_code == FPE_INTDIV || si_code == FPE_INTOVF) ? GUARD_INT_DIVIDE_BY_ZERO : GUARD_FLOAT_FAULT;
    default: return 0;
    }
}

uintptr_t fault_address(const siginfo_t* info, void* uc) {
#if defined(__x86_64__)
    if (uc) return uintptr_t(static_cast<ucontext_t*>(uc)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (uc) return uintptr_t(static_cast<ucontext_t*>(uc)->uc_mcontext.pc);
#endif
    return uintptr_t(info->si_addr);
}

// A line built without allocating, for the signal handler.
struct fault_line {
    char text[1024];
    size_t length = 0;
    void add(const char* s) {
        while (s && *s && length < sizeof text - 1) text[length++] = *s++;
    }
    void add_hex(uint32_t v) {
        char digits[11] = "0x";
        for (int i = 0; i < 8; i++) digits[2 + i] = "0123456789ABCDEF"[(v >> (28 - 4 * i)) & 0xF];
        digits[10] = 0;
        add(digits);
    }
    void add_decimal(int v) {
        char digits[12];
        int n = 0;
        unsigned u = v < 0 ? 0u - unsigned(v) : unsigned(v);
        do digits[n++] = char('0' + u % 10);
        while ((u /= 10) && n < 11);
        if (v < 0) add("-");
        while (n > 0) {
            char one[2] = {digits[--n], 0};
            add(one);
        }
    }
};

void on_fault(int signal_number, siginfo_t* info, void* uc) {
    if (const guard_frame* frame = active_frame) {
        fault_line line;
        line.add(frame->wrapper);
        line.add("(");
        line.add_decimal(frame->line);
        line.add("): caught exception ");
        line.add_hex(fault_code(signal_number, info->si_code));
        line.add(" at address ");
        line.add_hex(uint32_t(fault_address(info, uc)));
        line.add(" in '");
        line.add(frame->path);
        line.add("': the file system ends\n");
        ssize_t written = write(STDERR_FILENO, line.text, line.length);
        (void)written;
    }
    // The previous handler ends the process as usual: a faulting
    // instruction runs again under it, a raised signal is raised again.
    sigaction(signal_number, previous_action(signal_number), nullptr);
    if (info->si_code <= 0) raise(signal_number);
}

void install_fault_handlers() {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE}) sigaction(s, &action, previous_action(s));
}

std::once_flag handlers_installed;

}  // namespace

void report_exception(const char* wrapper, int line, uint32_t code, uintptr_t address) {
    std::fprintf(stderr, "%s(%d): caught exception 0x%08X at address 0x%08X\n", wrapper, line, code,
                 unsigned(address));
}

int run_guarded(const char* wrapper, int line, const char* path, guarded_body body, void* context) {
    std::call_once(handlers_installed, install_fault_handlers);
    guard_frame frame{wrapper, line, path, 0};
    guard_frame* outer = active_frame;
    active_frame = &frame;
    int result;
    try {
        if (krxfs_fault_hook) krxfs_fault_hook(wrapper, path);
        result = body(context);
    } catch (...) {
        frame.code = GUARD_CXX_EXCEPTION;
        result = OPERATION_FAILED;
    }
    active_frame = outer;
    if (frame.code != 0) report_exception(wrapper, line, frame.code, 0);
    return result;
}
