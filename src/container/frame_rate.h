// Frame-rate facts shared by the DNG time code and the WAV's iXML, so the
// frames and the sound of one recording never disagree about drop frame.
#pragma once
#include <cstdint>

// A time address counts at most 30 frames a second: faster rates share one
// address among this many frames (pairs up to 60 fps).
inline uint32_t frames_per_time_address(uint32_t numerator, uint32_t denominator) {
    if (denominator == 0) return 1;
    const uint64_t per_address = uint64_t(denominator) * 30;
    const uint64_t k = (uint64_t(numerator) + per_address - 1) / per_address;
    return k < 1 ? 1 : static_cast<uint32_t>(k);
}

// Only an address rate of NTSC's 30000/1001 is counted in drop-frame form:
// 30000/1001 itself, and 60000/1001 on its frame pairs. 24000/1001 and the
// integer rates are not drop-frame rates.
inline bool is_drop_frame_time_code(uint32_t numerator, uint32_t denominator) {
    if (denominator == 0) return false;
    const uint64_t k = frames_per_time_address(numerator, denominator);
    return uint64_t(numerator) * 1001 == uint64_t(denominator) * k * 30000;
}
