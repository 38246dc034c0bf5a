// Placeholder definitions so that every module links while the side
// products are being written. Each is replaced by its real implementation.
#include "products/audio_wav.h"
#include "products/preview_gif.h"

uint32_t preview_size_bound(uint32_t, uint32_t) { return 0; }
size_t build_preview_gif(const std::string&, uint8_t*, size_t) { return 0; }
bool has_audio(const std::string&) { return false; }
int wav_read_headers(const std::string&, krxi_block*, wavi_block*, rtci_block*, idnt_block*) { return 0; }
uint32_t wav_file_size(const std::string&) { return 0; }
uint32_t wav_read(const std::string&, uint8_t*, uint32_t, uint32_t) { return 0; }
