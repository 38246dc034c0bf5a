// Block bytes for the writer and for test fixtures.
#include "krx_writer/krx_block_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A record followed by `filler` bytes of 0xEE and then `tail`, sized once
// (filler that must never reach a frame or a sound).
krx_bytes record_then(const void* record, size_t size, size_t filler, const uint8_t* tail, size_t tail_size) {
    // The whole buffer starts as filler, so copying the record and the tail over it leaves 0xEE
    // only in the gap between them.
    krx_bytes b(size + filler + tail_size, 0xEE);
    std::memcpy(b.data(), record, size);
    // An empty tail may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (tail_size) std::memcpy(b.data() + size + filler, tail, tail_size);
    return b;
}

}  // namespace

krx_bytes build_record_block(uint32_t type, uint64_t timestamp, const void* record, size_t size) {
    // The buffer holds at least one common header, so the header copy below stays in bounds for a
    // shorter record.
    krx_bytes b(std::max(size, sizeof(krx_block_header)), 0);
    if (size) std::memcpy(b.data(), record, size);
    krx_block_header h{type, uint32_t(size), timestamp};
    // Goes in after the record, so whatever the caller left in the record's own header fields is
    // overwritten.
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

krx_bytes build_krxi(uint64_t recording_id, uint16_t file_index, uint16_t video_coding, uint16_t audio_coding,
                     uint32_t fps_numerator, uint32_t fps_denominator, uint32_t video_frames,
                     uint32_t audio_frames) {
    krxi_block k = {};
    k.block_type = KRX_TYPE_KRXI;
    k.block_size = sizeof k;
    k.recording_id = recording_id;
    k.file_index = file_index;
    k.video_coding = video_coding;
    k.audio_coding = audio_coding;
    k.video_frame_count = video_frames;
    k.audio_frame_count = audio_frames;
    k.fps_numerator = fps_numerator;
    k.fps_denominator = fps_denominator;
    return record_then(&k, sizeof k, 0, nullptr, 0);
}

krx_bytes build_vidf(uint64_t timestamp, uint32_t frame_number, const krx_bytes& payload, uint32_t payload_gap,
                     uint16_t window_x, uint16_t window_y) {
    vidf_block v = {};
    // The block size spans record, gap and payload: with a gap of 32 and 100 payload bytes it is
    // sizeof v + 132.
    v.header = {KRX_TYPE_VIDF, uint32_t(sizeof v + payload_gap + payload.size()), timestamp};
    v.frame_number = frame_number;
    v.window_x = window_x;
    v.window_y = window_y;
    v.payload_gap = payload_gap;
    return record_then(&v, sizeof v, payload_gap, payload.data(), payload.size());
}

krx_bytes build_audf(uint64_t timestamp, const krx_bytes& payload, uint32_t payload_gap) {
    audf_block a = {};
    a.header = {KRX_TYPE_AUDF, uint32_t(sizeof a + payload_gap + payload.size()), timestamp};
    a.payload_gap = payload_gap;
    return record_then(&a, sizeof a, payload_gap, payload.data(), payload.size());
}

krx_bytes build_debg(uint64_t timestamp, const std::string& text) {
    debg_block d = {};
    d.header = {KRX_TYPE_DEBG, uint32_t(sizeof d + text.size()), timestamp};
    // No terminating NUL is stored or counted, so a reader has to take the end of the text from
    // this length.
    d.text_length = uint32_t(text.size());
    return record_then(&d, sizeof d, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

krx_bytes build_plain_block(uint32_t type, uint64_t timestamp, uint32_t size) {
    // Raised before the header is filled, so block_size matches the bytes returned: a request for
    // 4 gives a bare header.
    if (size < sizeof(krx_block_header)) size = sizeof(krx_block_header);
    krx_bytes b(size, 0);
    krx_block_header h{type, size, timestamp};
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

// The header timestamp is 0, so a caller that needs the block in a certain place must order it by
// other means, as write_recording does with its timed_block key.
krx_bytes build_null(uint32_t size) { return build_plain_block(KRX_TYPE_NULL, 0, size); }

krx_bytes build_xref(const std::vector<xref_entry>& entries) {
    xref_header h = {};
    h.header = {KRX_TYPE_XREF, uint32_t(sizeof h + entries.size() * sizeof(xref_entry)), 0};
    h.entry_count = uint32_t(entries.size());
    return record_then(&h, sizeof h, 0, reinterpret_cast<const uint8_t*>(entries.data()),
                       entries.size() * sizeof(xref_entry));
}

bool write_blocks(const std::string& path, const std::vector<krx_bytes>& blocks) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    // Empty blocks are skipped because fwrite returns 0 for a zero-sized item, which would look
    // like a failed write.
    for (const krx_bytes& b : blocks)
        if (!b.empty() && fwrite(b.data(), b.size(), 1, f) != 1) ok = false;
    // fclose comes first in the condition so the file is closed even after a failed write; its
    // result counts because buffered bytes may only be written out here.
    return (fclose(f) == 0) && ok;
}
