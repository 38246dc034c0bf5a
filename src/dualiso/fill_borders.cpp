#include "dualiso/interpolation.h"

// Not built yet: the planes stay as the caller left them.
void fill_borders(const int32_t*, int32_t*, int32_t*, const int[4], const working_description&) {}
