// Placeholder definitions so that every module links while the corrections
// are being written. Each is replaced by its real implementation.
#include "corrections/bad_pixels.h"
#include "corrections/chroma_smooth.h"
#include "corrections/focus_pixels.h"
#include "corrections/pattern_noise.h"
#include "corrections/raw_tables.h"
#include "corrections/vertical_stripes.h"

stripe_record* find_stripe_record(const std::string&) { return nullptr; }
stripe_record* new_stripe_record(const std::string&) { return nullptr; }
void estimate_stripe_gains(const frame_headers&, stripe_record*, const uint16_t*) {}
void correct_vertical_stripes(const frame_headers&, stripe_record*, uint16_t*, size_t) {}
void release_stripe_records() {}
