// The full-resolution image keeps every real sample: each pixel its own
// row's exposure, except that a clipped bright sample takes the dark
// plane's value where that is larger.
#include <cstdio>

#include "dualiso/merge/resolution_merge.h"

void rebuild_full_resolution(const reconstruction& rec) {
    int32_t* full = rec.full;
    const int32_t *dark = rec.dark, *bright = rec.bright;
    const int bright_clip = rec.bright_clip;
    const int* line_is_bright = rec.line_is_bright;
    const working_description& desc = rec.desc;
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
