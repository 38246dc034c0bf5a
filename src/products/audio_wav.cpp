// The WAV file computed from the frame index on every call: header records,
// size from the video duration, and the audio stream found by walking the
// index from its first entry.
#include "products/audio_wav.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "container/block_reader.h"
#include "container/chunk_list.h"
#include "container/frame_index.h"
#include "container/header_records.h"
#include "products/wav_audio_stream.h"
#include "products/wav_header.h"

namespace {

// The first 52 bytes of the main file, when they are a KRXI block.
bool read_main_header(const std::string& recording_path, krxi_block* krxi) {
    krx_file file;
    if (open_source_file(recording_path, &file) != 0) return false;
    krxi_block header{};
    if (!file.read_at(0, &header, sizeof header)) return false;
    if (header.block_type != KRX_TYPE_KRXI) return false;
    *krxi = header;
    return true;
}

// Reads `count` bytes at `offset`; whatever cannot be read is zero.
void read_or_zero(const krx_file& file, uint64_t offset, uint8_t* out, size_t count) {
    int64_t got = file.read_up_to(offset, out, count);
    // A failed read counts as zero bytes, so the whole range is cleared.
    if (got < 0) got = 0;
    if (size_t(got) < count) std::memset(out + got, 0, count - size_t(got));
}

}  // namespace

// Only the WAVI block decides the result; the other three records may stay as the caller passed
// them.
bool collect_header_records(const chunk_list& chunks, const frame_index& index, wav_header_records* records) {
    return (find_header_records(chunks, index, &records->krxi, &records->wavi, &records->rtci, &records->idnt) &
            FOUND_WAVI) != 0;
}

// The main file's KRXI goes in first and the index walk may overwrite it, so the frame rate is
// tested only after the walk. On a 0 result the records may be partly filled.
uint64_t wav_size_uncached_with(const std::string& recording_path, wav_header_records* records) {
    if (!read_main_header(recording_path, &records->krxi)) return 0;
    std::unique_ptr<chunk_list> chunks = load_chunks(recording_path);
    if (!chunks || chunks->count() == 0) return 0;
    std::unique_ptr<frame_index> index = get_index(recording_path);
    if (!index || !collect_header_records(*chunks, *index, records)) return 0;
    if (records->krxi.fps_numerator == 0) return 0;
    // The duration counts the frames by their names, lost ones included.
    return wav_size_for_frames(count_video_frames(recording_path), records->krxi, records->wavi);
}

uint64_t wav_file_size_uncached(const std::string& recording_path) {
    wav_header_records records{};
    return wav_size_uncached_with(recording_path, &records);
}

// Returns the header bytes copied, while *request receives the length of the whole read, audio
// included. With a total of 10,000 and a header of 1,690, a read of 200 at offset 1,600 sets
// *request to 200 and returns 90.
uint32_t wav_copy_header_part(const wav_header_records& records, uint64_t total, uint64_t offset, uint32_t size,
                              uint8_t* buffer, uint32_t* request) {
    // Clamping the offset to the total keeps total - start from wrapping; a read at or past the
    // end gets a length of 0.
    const uint64_t start = offset < total ? offset : total;
    const uint32_t n = uint32_t(size < total - start ? size : total - start);
    *request = n;
    const uint32_t header_size = wav_header_size(total);
    if (start >= header_size || n == 0) return 0;
    // Sized for the longer RF64 header, so either form fits.
    uint8_t header[WAV_RF64_HEADER_SIZE];
    build_wav_header(records, total, header);
    const uint32_t count = header_size - uint32_t(start) < n ? header_size - uint32_t(start) : n;
    std::memcpy(buffer, header + start, count);
    return count;
}

// Copies the header part, then walks the index adding up payload lengths until the wanted audio
// position is reached, and clears what is left. A total of 0 makes n 0, so nothing is copied.
int32_t wav_read_uncached(const std::string& recording_path, uint8_t* buffer, uint64_t offset, uint32_t size) {
    const uint64_t total = wav_file_size_uncached(recording_path);
    std::unique_ptr<chunk_list> chunks = load_chunks(recording_path);
    if (!chunks || chunks->count() == 0) return 0;
    std::unique_ptr<frame_index> index = get_index(recording_path);
    if (!index) return 0;
    wav_header_records records{};
    read_main_header(recording_path, &records.krxi);  // as for the size: until the index's KRXI is read
    if (!collect_header_records(*chunks, *index, &records)) return 0;

    uint32_t n = 0;
    uint32_t done = wav_copy_header_part(records, total, offset, size, buffer, &n);
    uint32_t remaining = n - done;
    if (remaining > 0) {
        // Position within the joined audio payloads. It cannot wrap: bytes remain only when the
        // header was copied to its end or the offset already lay past it. In the example above,
        // 1,600 + 90 - 1,690 gives 0.
        uint64_t a = offset + done - wav_header_size(total);
        uint64_t cumulative = 0;
        for (uint32_t i = 0; i < index->entry_count() && remaining > 0; i++) {
            const xref_entry& e = index->entry(i);
            if (e.kind != KRX_KIND_AUDF) continue;
            const krx_file* chunk = chunk_file(*chunks, e.chunk_number);
            if (!chunk) continue;
            const krx_file& file = *chunk;
            audf_block audf{};
            // A block skipped here or by the type test below adds nothing to cumulative, so the
            // next payload takes its place in the stream.
            if (!read_capped_block(file, e.block_offset, &audf, sizeof audf)) continue;
            if (audf.header.block_type != KRX_TYPE_AUDF) continue;
            uint32_t t = audf_payload_length(audf);
            // With payloads of 4,000 bytes, a = 5,000 and 5,000 bytes remaining, the first block
            // ends too early and is passed over. The second starts at 4,000, so k is 1,000 and m
            // is 3,000; a becomes 8,000 and the third block supplies the last 2,000 from its
            // start.
            if (cumulative + t > a) {
                uint64_t k = a > cumulative ? a - cumulative : 0;
                uint32_t m = uint32_t(t - k < remaining ? t - k : remaining);
                read_or_zero(file, e.block_offset + sizeof(audf_block) + audf.payload_gap + k, buffer + done, m);
                a += m;
                done += m;
                remaining -= m;
            }
            // Advances by the full payload even when only part was copied, since it marks where
            // the next block starts.
            cumulative += t;
        }
    }
    // The size follows the video's duration, so the recorded audio can run out first; the rest of
    // the buffer becomes silence.
    if (done < n) std::memset(buffer + done, 0, n - done);
    close_chunks(chunks);
    return n;
}
