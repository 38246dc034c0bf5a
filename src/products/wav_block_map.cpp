// The WAV file served from the recording's handle: its header records and
// the map of its audio payloads are made once per version of the
// recording, and a read finds its first payload by binary search and reads
// through the handle's open files.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "container/recording.h"
#include "products/audio_wav.h"
#include "products/wav_audio_stream.h"
#include "products/wav_header.h"

namespace {

wav_header_records records_of(const audio_headers& a) { return wav_header_records{a.krxi, a.wavi, a.rtci, a.idnt}; }

// wav_file_size of an open recording.
uint64_t size_of(const recording& r) {
    if (!r.main_header_read || r.main_header.block_type != KRX_TYPE_KRXI) return 0;
    const audio_headers& a = r.audio();
    if (!a.has_wavi || a.krxi.fps_numerator == 0) return 0;
    return wav_size_for_frames(r.frame_count(), a.krxi, a.wavi);
}

}  // namespace

bool has_audio(const recording& r) {
    return r.main_header_read && r.main_header.block_type == KRX_TYPE_KRXI && r.main_header.audio_coding == 1;
}

bool has_audio(const std::string& recording_path) { return has_audio(*open_recording(recording_path)); }

int wav_read_headers(const std::string& recording_path, krxi_block* krxi, wavi_block* wavi, rtci_block* rtci,
                     idnt_block* idnt) {
    recording_ptr r = open_recording(recording_path);
    if (r->chunks.count() == 0) return 0;
    const audio_headers& a = r->audio();
    *krxi = a.krxi;
    *wavi = a.wavi;
    *rtci = a.rtci;
    *idnt = a.idnt;
    return a.has_wavi ? 1 : 0;
}

uint64_t wav_file_size(const std::string& recording_path) { return size_of(*open_recording(recording_path)); }

int32_t wav_read(const std::string& recording_path, uint8_t* buffer, uint64_t offset, uint32_t size) {
    return wav_read_from(*open_recording(recording_path), buffer, offset, size);
}

int32_t wav_read_from(const recording& r, uint8_t* buffer, uint64_t offset, uint32_t size) {
    if (r.chunks.count() == 0) return -EIO;  // the recording is gone
    const uint64_t total = size_of(r);
    const audio_headers& a = r.audio();
    if (!a.has_wavi) return 0;
    if (size > uint32_t(INT32_MAX)) size = uint32_t(INT32_MAX);
    uint32_t n = 0;
    uint32_t done = wav_copy_header_part(records_of(a), total, offset, size, buffer, &n);
    if (done < n) {
        const audio_layout& layout = r.audio_pieces();
        uint64_t at = offset + done - wav_header_size(total);
        // Bytes past an AUDF block that cannot be read cannot be told from
        // silence: they are an error, not zeros.
        if (at + (n - done) > layout.readable_until) return -EIO;
        const std::vector<audio_piece>& pieces = layout.pieces;
        // first piece that ends after `at`
        auto it = std::upper_bound(pieces.begin(), pieces.end(), at, [](uint64_t pos, const audio_piece& p) {
            return pos < p.stream_offset + p.length;
        });
        for (; it != pieces.end() && done < n; ++it) {
            if (it->stream_offset > at) {  // a gap cannot occur, but never copy garbage
                uint64_t gap = std::min<uint64_t>(it->stream_offset - at, n - done);
                std::memset(buffer + done, 0, size_t(gap));
                done += uint32_t(gap);
                at += gap;
                if (done == n) break;
            }
            uint64_t k = at - it->stream_offset;
            uint32_t m = uint32_t(std::min<uint64_t>(it->length - k, n - done));
            const krx_file* file = r.file(it->chunk);
            if (!file || !file->read_at(it->file_offset + k, buffer + done, m)) return -EIO;
            at += m;
            done += m;
        }
    }
    // Past the recorded audio the file is silent until the video ends.
    if (done < n) std::memset(buffer + done, 0, n - done);
    return int32_t(n);
}
