// Placeholder until the writer lands.
#include "krx_writer/krx_writer.h"

bool write_recording(const krx_recording_spec&, std::string* error) {
    if (error) *error = "not implemented";
    return false;
}
std::vector<uint16_t> frame_samples(const krx_recording_spec& spec, uint32_t) {
    return std::vector<uint16_t>(size_t(spec.width) * spec.height);
}
std::vector<uint8_t> audio_bytes(const krx_recording_spec&) { return {}; }
std::vector<uint8_t> pack_bits(const std::vector<uint16_t>&, int) { return {}; }
