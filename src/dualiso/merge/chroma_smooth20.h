// Chroma smoothing on the 20-bit working scale: the red and blue sites of
// every 2 x 2 cell become the cell's green level plus the median colour
// difference of a neighbourhood of cells, in the EV domain of the caller's
// table set. Greens are never written.
#pragma once

#include <cstdint>

#include "dualiso/tables/ev_tables20.h"

// Reads `source` and writes the chroma sites of `target` (both w x h).
// method 2, 3 or 5 (5, 9 or 25 cells); false for any other method, and when
// the working storage cannot be had (the target then keeps its values).
bool chroma_smooth20(const int32_t* source, int32_t* target, int w, int h, int method,
                     const ev_tables_in_use& tables);
