// Bytes as the payload of an LZMA-coded frame (u32 byte count, 5 property
// bytes, raw stream), decoded into a 64 x 16 frame at 14 bits.
#include <cstdint>
#include <vector>

#include "container/block_reader.h"
#include "container/frame_headers.h"
#include "fuzz_temp_dir.h"
#include "krx_writer/krx_block_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_temp_dir() + "/frame.bin";
    krx_bytes block = build_vidf(100, 0, krx_bytes(data, data + size));
    if (!write_blocks(path, {block})) return 0;
    krx_file f;
    if (open_source_file(path, &f) != 0) return 0;
    frame_headers h = {};
    h.chunk_number = 0;
    h.vidf_offset = 0;
    read_capped_block(f, 0, &h.vidf, sizeof h.vidf);
    h.krxi.video_coding = KRX_CODING_LZMA;
    h.rawi.frame_width = 64;
    h.rawi.frame_height = 16;
    h.rawi.bits_per_pixel = 14;
    std::vector<uint16_t> image(64 * 16);
    get_image_data(h, &f, image.data(), image.size() * 2);
    return 0;
}
