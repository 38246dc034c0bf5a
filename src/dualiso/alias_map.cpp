#include "dualiso/final_blend.h"

// Not built yet: the map stays as the caller left it.
void make_alias_map(uint16_t*, const int32_t*, const int32_t*, const int32_t*, int, int, const ev_tables_in_use&,
                    const working_description&) {}
