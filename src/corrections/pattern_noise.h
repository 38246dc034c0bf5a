#pragma once
#include <cstdint>
void remove_pattern_noise(uint16_t* image, int w, int h, int white_level);
