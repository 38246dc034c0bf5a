// The cores this process may run on (its affinity mask), which can be fewer
// than the machine has.
#pragma once

unsigned usable_cores();
