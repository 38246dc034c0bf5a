// The describing records a recording's sound is labelled with: the first
// KRXI, WAVI, RTCI and IDNT blocks in the order of its index.
#pragma once

#include "container/chunk_list.h"
#include "container/frame_index.h"
#include "container/krx_blocks.h"

enum : int { FOUND_KRXI = 1, FOUND_WAVI = 2, FOUND_RTCI = 4, FOUND_IDNT = 8 };

// Walks the index until each kind was read once; a record not found keeps
// what the caller put there. Returns the FOUND_ bits of what was read.
int find_header_records(const chunk_list& chunks, const frame_index& index, krxi_block* krxi, wavi_block* wavi,
                        rtci_block* rtci, idnt_block* idnt);
