/*
 * Both calls return 0 at once, leaving frame and headers unchanged.
 */
#include "dualiso/dual_iso.h"

int dual_iso_preview(frame_headers&, uint16_t*, size_t) { return 0; }

int dual_iso_reconstruct(frame_headers&, uint16_t*, int, int, int, int) { return 0; }
