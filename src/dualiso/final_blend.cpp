#include "dualiso/final_blend.h"

// Not built yet: the working frame keeps the exposure-matched values.
void blend_final(int32_t*, const int32_t*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                 const uint16_t*, const uint16_t*, int, int, int, const working_description&) {}
