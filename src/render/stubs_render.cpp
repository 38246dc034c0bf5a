// Placeholder definitions so that every module links while rendering is
// being written. Each is replaced by its real implementation.
#include "render/dng_writer.h"
#include "render/frame_pipeline.h"
#include "render/image_buffer.h"

int process_frame(image_buffer&) { return 1; }
int render_preview(image_buffer&) { return 1; }
void deflicker_exposure(frame_headers&, int, const uint16_t*, size_t) {}
