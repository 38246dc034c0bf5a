/*
 * Counts cores from the calling thread's affinity mask, else from the thread library.
 */
#include "settings/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    // hardware_concurrency() may return 0 when unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}
