// JPEG files of developed images, for the panel's frame viewer.
#pragma once

#include <cstdint>
#include <vector>

#include "products/raw_develop.h"

// The image as a baseline JPEG of the given quality (1 to 100); false when
// the encoder fails.
bool encode_jpeg(const developed_image& image, int quality, std::vector<uint8_t>* out);
