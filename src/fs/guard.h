// The guard around every file-system operation: a C++ exception or a
// hardware fault (SIGSEGV, SIGBUS, SIGFPE) inside the body is reported as
// "<wrapper>(<line>): caught exception 0x%08X at address 0x%08X" and the
// operation answers OPERATION_FAILED (-2). Nothing the body held is released.
#pragma once

#include <cstdint>

void report_exception(const char* wrapper, int line, uint32_t code, uintptr_t address);

using guarded_body = int (*)(void* context);
int run_guarded(const char* wrapper, int line, guarded_body body, void* context);

// Runs body() (returning int) inside the guard.
template <typename Body>
int guarded(const char* wrapper, int line, Body body) {
    return run_guarded(
        wrapper, line, [](void* context) -> int { return (*static_cast<Body*>(context))(); }, &body);
}
