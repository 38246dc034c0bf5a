// The broadcast WAV of a recording's sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "container/krx_blocks.h"

bool has_audio(const std::string& recording_path);
int wav_read_headers(const std::string& recording_path, krxi_block* krxi, wavi_block* wavi, rtci_block* rtci,
                     idnt_block* idnt);
uint32_t wav_file_size(const std::string& recording_path);
uint32_t wav_read(const std::string& recording_path, uint8_t* buffer, uint32_t offset, uint32_t size);
