// The broadcast WAV of a recording's sound: a header (1,690 bytes, or 1,726
// for an RF64 file past 4 GiB) followed by the concatenated AUDF payloads,
// as long as the video lasts (silence past the recorded audio).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "container/krx_blocks.h"

// The recording's main file starts with a KRXI block whose audio_coding is 1.
struct recording;
bool has_audio(const recording& r);
bool has_audio(const std::string& recording_path);

// Copies the last KRXI, WAVI, RTCI and IDNT blocks met while walking the
// frame index, stopping once all four were seen. The records are updated in
// place (a short block leaves the rest of its record as it was), so pass
// cleared records. 1 when a WAVI block was found, else 0.
int wav_read_headers(const std::string& recording_path, krxi_block* krxi, wavi_block* wavi, rtci_block* rtci,
                     idnt_block* idnt);

// Size of the virtual WAV file, 0 when the recording has no WAVI block or no
// frame rate.
uint64_t wav_file_size(const std::string& recording_path);

// Delivers min(size, file size - offset) bytes at offset (0 at or past the
// end), or -EIO when some of them cannot be read (the recording is gone, or
// an audio block cannot be read: its bytes are no silence). Served from the
// recording's map of its audio blocks, so sequential reading costs time
// linear in the bytes read.
int32_t wav_read(const std::string& recording_path, uint8_t* buffer, uint64_t offset, uint32_t size);
// The same from one version of the recording (an open file keeps the one
// it was opened on).
int32_t wav_read_from(const recording& r, uint8_t* buffer, uint64_t offset, uint32_t size);

// The same two answers computed from the frame index on every call, walking
// it from its first entry. Kept as the reference the block map must agree with.
uint64_t wav_file_size_uncached(const std::string& recording_path);
int32_t wav_read_uncached(const std::string& recording_path, uint8_t* buffer, uint64_t offset, uint32_t size);
