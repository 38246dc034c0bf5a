// Frame-rate facts shared by the DNG time code and the WAV's iXML, so the
// frames and the sound of one recording never disagree about drop frame.
#pragma once
#include <cstdint>

// Only NTSC's 30000/1001 is counted in drop-frame form; 24000/1001 and the
// integer rates are not drop-frame rates.
inline bool is_drop_frame_rate(uint32_t numerator, uint32_t denominator) {
    return denominator != 0 && uint64_t(numerator) * 1001 == uint64_t(denominator) * 30000;
}
