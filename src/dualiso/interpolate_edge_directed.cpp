#include "dualiso/interpolation.h"

// Not built yet: the planes stay as the caller left them.
void interpolate_edge_directed(const int32_t*, int32_t*, int32_t*, int, int, int, const int[4], const working_description&) {}
