#include "dualiso/dual_iso.h"
#include "dualiso/input_checks.h"

int dual_iso_reconstruct(frame_headers& headers, uint16_t* image, int, int, int, int) {
    const size_t bytes = size_t(headers.rawi.frame_width) * headers.rawi.frame_height * 2;
    if (!dual_iso_input_usable("dual_iso_reconstruct", headers, image, bytes)) return 0;
    return 0;
}
