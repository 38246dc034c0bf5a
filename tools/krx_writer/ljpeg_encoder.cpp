// Placeholder until the encoder lands.
#include "krx_writer/ljpeg_encoder.h"

std::vector<uint8_t> ljpeg_encode(const uint16_t*, int, int, int, int) { return {}; }
