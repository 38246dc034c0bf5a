#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include "container/frame_headers.h"

// Column-phase gains of one recording, estimated once from the first frame
// rendered with stripe correction. A record is never moved or freed before
// shutdown. `stripes_present` is published (release) after the gains, so a
// render that reads it as 1 (acquire) also sees them; one render claims the
// estimate, others deliver their frames uncorrected until it is published.
struct stripe_record {
    std::string recording_path;
    std::atomic<int> stripes_present{0};
    std::atomic<bool> estimate_claimed{false};
    int32_t gains[8] = {};  // 16.16 fixed point per column phase; 0 = phase not corrected
};

stripe_record* find_stripe_record(const std::string& recording_path);
// A new record for the recording; when one was created for the same path
// (letter case ignored) in the meantime, that one. Null when out of memory.
stripe_record* new_stripe_record(const std::string& recording_path);
// Estimates the record's gains from one frame; only the first call for a
// record does so.
void estimate_stripe_gains(const frame_headers& headers, stripe_record* record, const uint16_t* image);
void correct_vertical_stripes(const frame_headers& headers, stripe_record* record, uint16_t* image,
                              size_t pixel_count);
void release_stripe_records();
