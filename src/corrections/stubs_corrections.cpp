// Placeholder definitions so that every module links while the corrections
// are being written. Each is replaced by its real implementation.
#include "corrections/bad_pixels.h"
#include "corrections/chroma_smooth.h"
#include "corrections/focus_pixels.h"
#include "corrections/pattern_noise.h"
#include "corrections/raw_tables.h"
#include "corrections/vertical_stripes.h"

