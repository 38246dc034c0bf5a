// The guard around every file-system operation. A C++ exception inside the
// body unwinds it (its locks and buffers released on the way) and is
// reported as "<wrapper>(<line>): caught exception 0x%08X at address 0x%08X";
// the operation answers OPERATION_FAILED (-2). A hardware fault (SIGSEGV,
// SIGBUS, SIGFPE) cannot be unwound: jumping out of the body would leave
// whatever it held (a lock above all) held for ever, and the next operation
// that needs it would wait for ever. The fault is reported with the
// operation and its path, and the process ends; the mount point is
// released behind it (app/mount_release.h), so a restart mounts at once.
#pragma once

#include <cstdint>

void report_exception(const char* wrapper, int line, uint32_t code, uintptr_t address);

using guarded_body = int (*)(void* context);
int run_guarded(const char* wrapper, int line, const char* path, guarded_body body, void* context);

// Runs body() (returning int) inside the guard; `path` names what the
// operation works on, for the report of a fault.
template <typename Body>
int guarded(const char* wrapper, int line, const char* path, Body body) {
    return run_guarded(
        wrapper, line, path, [](void* context) -> int { return (*static_cast<Body*>(context))(); }, &body);
}
