// The generated files a recording directory holds, one definition for the
// listing and for every operation that takes a name: a name answers getattr
// and opens exactly when the listing shows it.
#pragma once

#include <cstdint>
#include <string>

#include "container/display_name.h"
#include "container/recording.h"
#include "vpath/paths.h"

// True when `where` (a generated file) is one of the files its recording
// directory lists: a frame name below the frame count, the WAV when the
// recording has audio, the log and the preview, of a readable recording.
// *frame receives the frame number of a frame name.
bool generated_file_exists(const resolved_path& where, const recording& r, uint32_t* frame = nullptr);
