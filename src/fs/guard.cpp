#include "fs/guard.h"

#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdio>
#include <exception>
#include <mutex>

#include "fs/operation_result.h"

namespace {

// Exception codes in the report line.
constexpr uint32_t GUARD_ACCESS_VIOLATION = 0xC0000005;
constexpr uint32_t GUARD_IN_PAGE_ERROR = 0xC0000006;
constexpr uint32_t GUARD_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr uint32_t GUARD_FLOAT_FAULT = 0xC0000090;
constexpr uint32_t GUARD_CXX_EXCEPTION = 0xE06D7363;

struct guard_frame {
    sigjmp_buf jump;
    uint32_t code;
    uintptr_t address;
};

thread_local guard_frame* active_frame = nullptr;

// The handlers that were installed before ours, for faults outside any
// operation (a sanitizer's reporter, or the default action).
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

void on_fault(int signal_number, siginfo_t* info, void* uc) {
    guard_frame* frame = active_frame;
    if (!frame) {
        // A fault outside any operation: the faulting instruction runs again
        // under the previous handler, which ends the process as usual.
        sigaction(signal_number, previous_action(signal_number), nullptr);
        return;
    }
    frame->code = fault_code(signal_number, info->si_code);
    frame->address = fault_address(info, uc);
    siglongjmp(frame->jump, 1);
}

void install_fault_handlers() {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    // SA_NODEFER leaves the thread's signal mask untouched while the handler
    // runs, so the jump back needs no saved mask (and a guard costs no
    // system call).
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE}) sigaction(s, &action, previous_action(s));
}

std::once_flag handlers_installed;

// Kept apart from run_guarded so that no local of the body's frame lives
// across the sigsetjmp.
int call_body(guarded_body body, void* context, guard_frame* frame) {
    try {
        return body(context);
    } catch (...) {
        frame->code = GUARD_CXX_EXCEPTION;
        frame->address = 0;
        return OPERATION_FAILED;
    }
}

}  // namespace

void report_exception(const char* wrapper, int line, uint32_t code, uintptr_t address) {
    std::fprintf(stderr, "%s(%d): caught exception 0x%08X at address 0x%08X\n", wrapper, line, code,
                 unsigned(address));
}

int run_guarded(const char* wrapper, int line, guarded_body body, void* context) {
    std::call_once(handlers_installed, install_fault_handlers);
    guard_frame frame;
    frame.code = 0;
    frame.address = 0;
    guard_frame* volatile outer = active_frame;
    if (sigsetjmp(frame.jump, 0) != 0) {
        active_frame = outer;
        report_exception(wrapper, line, frame.code, frame.address);
        return OPERATION_FAILED;
    }
    active_frame = &frame;
    int result = call_body(body, context, &frame);
    active_frame = outer;
    if (frame.code != 0) {  // only an exception sets it
        report_exception(wrapper, line, frame.code, frame.address);
        return OPERATION_FAILED;
    }
    return result;
}
