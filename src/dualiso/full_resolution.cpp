#include "dualiso/resolution_merge.h"

// Not built yet: the image stays as the caller left it.
void rebuild_full_resolution(int32_t*, const int32_t*, const int32_t*, int, const int[4], const working_description&) {}
