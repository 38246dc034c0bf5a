/*
 * Decides whether a path resolved as generated names a file the recording's listing shows, by
 * comparing it, letter case included, with names built from the same stem.
 */
#include "fs/generated_names.h"

#include <cstdio>
#include <cstdlib>

#include "container/display_name.h"
#include "products/audio_wav.h"
#include "settings/krxfs_config.h"

namespace {

// The number of a name "<stem>_<digits>.dng" whose digits are those the
// listing writes for it; false for any other name.
bool frame_number_of(const std::string& rest, const std::string& stem, uint32_t* number) {
    const std::string suffix = ".dng";
    // The length test must come first: it keeps the index and the subtractions below inside the
    // name, and asks for at least six digits.
    if (rest.size() < stem.size() + 1 + 6 + suffix.size() || rest.compare(0, stem.size(), stem) != 0 ||
        rest[stem.size()] != '_' || rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string digits = rest.substr(stem.size() + 1, rest.size() - stem.size() - 1 - suffix.size());
    // Ten digits are enough for UINT32_MAX (4294967295) and cannot overflow strtoull.
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    // Writing the number back refuses other spellings of the same frame, such as surplus leading
    // zeros.
    if (value > UINT32_MAX || frame_file_name(stem, uint32_t(value)) != rest) return false;
    *number = uint32_t(value);
    return true;
}

}  // namespace

bool generated_file_exists(const resolved_path& where, const recording& r, uint32_t* frame) {
    if (where.kind != path_kind::generated || !r.readable()) return false;
    const std::string stem = listing_stem(where.recording);
    switch (where.generated) {
    case generated_kind::frame: {
        uint32_t number = 0;
        // Frames count from 0, so with 10 frames number 9 exists and 10 does not; *frame stays
        // untouched on refusal.
        if (!frame_number_of(where.rest, stem, &number) || number >= r.frame_count()) return false;
        if (frame) *frame = number;
        return true;
    }
    case generated_kind::audio: return where.rest == stem + ".wav" && has_audio(where.recording);
    case generated_kind::log: return where.rest == stem + ".log";
    case generated_kind::preview: return where.rest == "_PREVIEW.gif";
    case generated_kind::none: break;
    }
    return false;
}
