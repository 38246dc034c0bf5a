#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>

#include "container/frame_headers.h"
#include "container/recording.h"

// Column-phase gains of one recording, estimated once from the first frame
// rendered with stripe correction. The recording's handle keeps the record
// and releases it with itself. `stripes_present` is published (release)
// after the gains, so a render that reads it as 1 (acquire) also sees them;
// one render claims the estimate, others deliver their frames uncorrected
// until it is published.
struct stripe_record {
    std::atomic<int> stripes_present{0};
    std::atomic<bool> estimate_claimed{false};
    int32_t gains[8] = {};  // 16.16 fixed point per column phase; 0 = phase not corrected
};

// The record of this version of the recording, made on first use; null
// when out of memory (the next frame tries again). Kept alive by the
// returned pointer.
std::shared_ptr<stripe_record> stripe_record_of(const recording& r);
// Estimates the record's gains from one frame; only the first call for a
// record does so.
void estimate_stripe_gains(const frame_headers& headers, stripe_record* record, const uint16_t* image);
void correct_vertical_stripes(const frame_headers& headers, stripe_record* record, uint16_t* image,
                              size_t pixel_count);
