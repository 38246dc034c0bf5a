// The fault hook of the test program krxfs_fault_injection (the program
// users run has none): an operation on a path that holds "inject-segv",
// "inject-bus" or "inject-fpe" takes a lock that it never gives back, then
// faults inside the guard, as a render that faults inside a locked cache
// would. Any later operation on such a path needs the same lock.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace {

std::mutex held;

void fault_by_read_only_write() {
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

void fault_by_bus_error() {
    // A page of a file that has no bytes: reading it is a bus error.
    const int fd = memfd_create("empty", 0);
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    (void)*static_cast<volatile const char*>(page);
}

void fault_by_division() {
    volatile int zero = 0;
    volatile int n = 7;
    volatile int quotient = n / zero;
    (void)quotient;
}

}  // namespace

extern "C" void krxfs_fault_hook(const char*, const char* path) {
    if (!path || !std::strstr(path, "inject-")) return;
    held.lock();
    if (std::strstr(path, "inject-segv")) fault_by_read_only_write();
    if (std::strstr(path, "inject-bus")) fault_by_bus_error();
    if (std::strstr(path, "inject-fpe")) fault_by_division();
}
