// Placeholder definitions so that every module links while the container is
// being written. Each is replaced by its real implementation.
#include "container/block_reader.h"
#include "container/chunk_list.h"
#include "container/debug_log.h"
#include "container/frame_headers.h"
#include "container/frame_index.h"
#include "container/lossless_jpeg.h"

chunk_list::~chunk_list() {}
std::unique_ptr<chunk_list> load_chunks(const std::string&) { return nullptr; }
void close_chunks(std::unique_ptr<chunk_list>& list) { list.reset(); }
std::string chunk_file_name(const std::string& p, int) { return p; }
bool read_block_header(FILE*, uint64_t, krx_block_header*) { return false; }
bool read_capped_block(FILE*, uint64_t, void*, size_t) { return false; }
bool seek_to(FILE*, uint64_t) { return false; }
std::string index_file_name(const std::string& p) { return p; }
std::unique_ptr<frame_index> make_index(chunk_list&) { return nullptr; }
void save_index(const std::string&, const krxi_block&, int, const frame_index&) {}
void build_index(const std::string&, chunk_list&) {}
std::unique_ptr<frame_index> load_index(const std::string&) { return nullptr; }
std::unique_ptr<frame_index> get_index(const std::string&) { return nullptr; }
uint32_t count_video_frames(const std::string&) { return 0; }
int krx_get_frame_headers(const std::string&, uint32_t, frame_headers*) { return 0; }
void get_image_data(const frame_headers&, FILE*, uint16_t*, size_t) {}
void unpack_bits(int, const uint8_t*, size_t, uint16_t*, size_t) {}
std::optional<std::string> krx_read_debug_log(const std::string&) { return std::nullopt; }
void lossless_jpeg_decoder_deleter::operator()(lossless_jpeg_decoder*) const {}
int lossless_jpeg_open(const uint8_t*, size_t, lossless_jpeg_ptr*, int*, int*, int*) { return LJ92_CORRUPT; }
int lossless_jpeg_decode(lossless_jpeg_decoder*, uint16_t*) { return LJ92_NO_DECODER; }
