// Placeholder definitions so that every module links while the container is
// being written. Each is replaced by its real implementation.
#include "container/block_reader.h"
#include "container/chunk_list.h"
#include "container/debug_log.h"
#include "container/frame_headers.h"
#include "container/frame_index.h"
#include "container/lossless_jpeg.h"

void get_image_data(const frame_headers&, FILE*, uint16_t*, size_t) {}
void unpack_bits(int, const uint8_t*, size_t, uint16_t*, size_t) {}
std::optional<std::string> krx_read_debug_log(const std::string&) { return std::nullopt; }
