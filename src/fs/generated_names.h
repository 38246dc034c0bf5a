// The generated files a recording directory holds, one definition for the
// listing and for every operation that takes a name: a name answers getattr
// and opens exactly when the listing shows it.
#pragma once

#include <cstdint>
#include <string>

#include "container/recording.h"
#include "vpath/paths.h"

// The name of frame `number`: "<stem>_NNNNNN.dng" (six digits at least).
std::string frame_file_name(const std::string& stem, uint32_t number);

// The stem the listing uses for the recording, with the settings as they
// are now, short enough for every name made from it to fit a directory
// entry.
std::string listing_stem(const std::string& recording_path);

// True when `where` (a generated file) is one of the files its recording
// directory lists: a frame name below the frame count, the WAV when the
// recording has audio, the log and the preview, of a readable recording.
// *frame receives the frame number of a frame name.
bool generated_file_exists(const resolved_path& where, const recording& r, uint32_t* frame = nullptr);
