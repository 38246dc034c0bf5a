// The full-resolution image keeps every real sample: each pixel its own
// row's exposure, except that a clipped bright sample takes the dark
// plane's value where that is larger.
#include <cstdio>

#include "dualiso/resolution_merge.h"

void rebuild_full_resolution(int32_t* full, const int32_t* dark, const int32_t* bright, int bright_clip,
                             const int line_is_bright[4], const working_description& desc) {
    printf("Full-res reconstruction...\n");
    const int w = desc.width;
    for (int y = 0; y < desc.height; y++) {
        const size_t row = size_t(y) * w;
        if (!line_is_bright[y % 4]) {
            for (int x = 0; x < w; x++) full[row + x] = dark[row + x];
            continue;
        }
        for (int x = 0; x < w; x++) {
            const int32_t b = bright[row + x], d = dark[row + x];
            full[row + x] = b >= bright_clip && d > b ? d : b;
        }
    }
}
