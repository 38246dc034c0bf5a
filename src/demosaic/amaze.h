// AMaZE demosaic: full-colour planes from a float Bayer mosaic (red at even
// row and column, blue at odd row and column). Input and output are given as
// one pointer per row, on the same scale (65535 is the clip level). Every
// output pixel is written; values are not clipped. Prints a start line and
// the processor time taken to standard output. False, with nothing written,
// when its working memory cannot be had.
#pragma once

bool amaze_demosaic(const float* const* raw, float* const* red, float* const* green, float* const* blue, int width,
                    int height);

// The same result, byte for byte, with the tiles shared out over up to
// `threads` threads (bounded by the tile count and amaze_max_threads).
bool amaze_demosaic_parallel(const float* const* raw, float* const* red, float* const* green, float* const* blue,
                             int width, int height, int threads);

constexpr int amaze_max_threads = 16;
