// Placeholder definitions so that every module links while the container is
// being written. Each is replaced by its real implementation.
#include "container/block_reader.h"
#include "container/chunk_list.h"
#include "container/debug_log.h"
#include "container/frame_headers.h"
#include "container/frame_index.h"
#include "container/lossless_jpeg.h"

std::optional<std::string> krx_read_debug_log(const std::string&) { return std::nullopt; }
