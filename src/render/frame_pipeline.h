// Renderers of the frame buffer cache: a frame file as DNG header + raw
// pixels, and the preview GIF of a recording.
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/frame_headers.h"
#include "render/dng_writer.h"
#include "render/frame_cache.h"
#include "settings/krxfs_config.h"

// Each renderer fills the record's parts and answers true, or leaves them
// empty and answers false (with the reason in `failure` where it has one).
bool process_frame(image_buffer& buffer);
// The same render with the given settings instead of the record's own, for
// a view of the frame with one correction left out; the record it fills is
// the caller's, not the cache's.
bool process_frame_with(image_buffer& buffer, const settings_snapshot& snapshot);
bool render_preview(image_buffer& buffer);
void deflicker_exposure(frame_headers& headers, int target, const uint16_t* image, size_t size_bytes);
