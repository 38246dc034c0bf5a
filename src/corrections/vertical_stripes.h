#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "container/frame_headers.h"
struct stripe_record;
stripe_record* find_stripe_record(const std::string& recording_path);
stripe_record* new_stripe_record(const std::string& recording_path);
void estimate_stripe_gains(const frame_headers& headers, stripe_record* record, const uint16_t* image);
void correct_vertical_stripes(const frame_headers& headers, stripe_record* record, uint16_t* image,
                              size_t pixel_count);
void release_stripe_records();
