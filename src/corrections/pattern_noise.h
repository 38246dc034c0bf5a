#pragma once
#include <cstdint>
// Removes column and then row offsets (the row pass runs on the transposed
// frame); prints "Fixing pattern noise...".
void remove_pattern_noise(uint16_t* image, int w, int h, int white_level);

// The smoothing stage of a pass, over the four colour planes ((0,0), (1,0),
// (0,1), (1,1)) of wp x hp values each; false when it could not allocate
// its work planes. The window stops at green levels more than `edge` raw
// units from the current one; window_sizes (when given) receives the
// number of positions of each position's window.
bool smooth_channels(int16_t* const planes[4], int16_t* const smooth[4], int wp, int hp, int window, int edge = 500,
                     uint8_t* window_sizes = nullptr);
