#include "dualiso/resolution_merge.h"

// Not built yet: the images, the map and the mask stay as the caller left
// them.
int blend_half_resolution(int32_t*, int32_t*, int32_t*, int32_t*, uint16_t*, const int32_t*, const int32_t*, uint16_t*,
                          int, int, int, int, int, const working_description&, double, double) {
    return 1;
}
