/*
 * Turns addresses under /view/ into a developed JPEG of one frame, a JSON histogram of that frame,
 * or a JSON summary of a recording. The address is split and checked first; both frame answers
 * then go through render_for_view, read the levels and colour layout back from the rendered DNG
 * header, and work on the raw samples. A normal view takes its frame from the frame cache, while a
 * view with one correction left out renders into a buffer of its own. The summary reads headers
 * and decodes one frame for the dual ISO measurement. Failures come back as plain text with a
 * status.
 */
#include "webgui/frame_viewer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "container/chunk_list.h"
#include "container/display_name.h"
#include "container/frame_headers.h"
#include "container/recording.h"
#include "products/jpeg_encoder.h"
#include "products/raw_develop.h"
#include "render/dng_view_tags.h"
#include "render/frame_cache.h"
#include "render/frame_pipeline.h"
#include "settings/setting_values.h"
#include "vpath/paths.h"
#include "webgui/panel_pages.h"
#include "webgui/request_text.h"

namespace {

// The closing slash doubles as the leading slash of recording_uri, so the split starts at the
// prefix length minus one.
constexpr char view_prefix[] = "/view/";
constexpr int jpeg_quality = 85;
constexpr uint32_t histogram_bins = 256;

std::mutex comparison_lock;  // renders of a frame without one correction

// The corrections a view can leave out, by their panel keys.
struct correction_switch {
    // The "without" variable has to match this exactly, case included. render_for_view then writes
    // 0 to the field, so an entry belongs here only if 0 switches its correction off.
    const char* key;
    int krxfs_config_t::*field;
};
const correction_switch corrections[] = {
    {"badpix", &krxfs_config_t::badpix},           {"fix_pattern_noise", &krxfs_config_t::fix_pattern_noise},
    {"dual_iso", &krxfs_config_t::dual_iso},       {"chroma_smooth", &krxfs_config_t::chroma_smooth},
    {"stripes", &krxfs_config_t::stripes},         {"deflicker", &krxfs_config_t::deflicker},
};

viewer_answer text_answer(int status, const std::string& text) {
    viewer_answer a;
    a.status = status;
    a.content_type = "text/plain";
    a.body = text + "\n";
    return a;
}

// A negative result from the parser becomes an empty string, which callers take as the option not
// being given.
std::string query_var(const char* query, size_t query_len, const char* name) {
    char buf[panel_var_size];
    if (get_request_var(query, query_len, nullptr, 0, name, buf, sizeof buf) < 0) return "";
    return buf;
}

// What the address asks for, after the recording's path.
struct view_target {
    std::string recording_uri;  // "/dir/clip.KRX"
    std::string recording;      // its real path
    enum { image, frame_facts, recording_facts } kind = image;
    uint32_t frame = 0;
};

// Nine digits at most keep the value at or below 999999999, which fits uint32_t, so strtoul cannot
// overflow. Signs, blanks and an empty name are refused; leading zeros are accepted, so "000012"
// is frame 12.
bool parse_frame_number(const std::string& digits, uint32_t* out) {
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = uint32_t(std::strtoul(digits.c_str(), nullptr, 10));
    return true;
}

// A rendered frame: the cache's record, or one of the caller's own.
struct rendered_frame {
    image_buffer_ptr record;
    std::string failure;
    // A record from get_image_buffer is unpinned here, so the rendered_frame has to outlive every
    // use of its header and samples. A record of the caller's own is simply released by its
    // pointer.
    ~rendered_frame() {
        if (record && !own) unpin_image_buffer(*record);
    }
    // Set before the own record is created, so that record can never reach the unpin above, even
    // on a failed render.
    bool own = false;
};

bool render_for_view(const view_target& t, const std::string& without, rendered_frame* out) {
    // The frame cache's key: the path the mount reads the frame by.
    const std::string path = listed_frame_path(t.recording, t.recording_uri, t.frame);
    bool made = false;
    if (without.empty()) {
        out->record = get_image_buffer(path, process_frame);
        if (out->record) {
            // Header and data are looked at under the record's own lock. A record that lacks
            // either one counts as a failed render, although the cache returned it.
            std::lock_guard<std::mutex> record(out->record->lock);
            made = out->record->header && out->record->data;
        }
    } else {
        const correction_switch* c = nullptr;
        for (const correction_switch& s : corrections)
            if (without == s.key) c = &s;
        if (c == nullptr) {
            out->failure = without + " is no correction that can be left out";
            return false;
        }
        settings_snapshot settings = take_settings_snapshot();
        // The correction is cleared in this call's snapshot, which is handed straight to
        // process_frame_with; the result goes into a new buffer and not into the cache, whose key
        // does not tell such a frame from the normal one.
        settings.values.*(c->field) = 0;
        out->own = true;
        out->record = std::make_shared<image_buffer>();
        out->record->path = path;
        // Such frames are held outside the frame cache's bound: one at a time.
        std::lock_guard<std::mutex> one(comparison_lock);
        made = process_frame_with(*out->record, settings);
    }
    if (!made) {
        out->failure = "frame " + std::to_string(t.frame) + " cannot be rendered (see the program's messages)";
        return false;
    }
    return true;
}

bool view_tags_of(const image_buffer& b, dng_view_tags* tags) {
    return read_dng_view_tags(b.header.get(), b.header_size, tags);
}

// The samples are 16 bits wide, which is why callers pass data_size / 2 as their count.
const uint16_t* samples_of(const image_buffer& b) { return reinterpret_cast<const uint16_t*>(b.data.get()); }

viewer_answer frame_image(const view_target& t, const char* query, size_t query_len) {
    const std::string ev_text = query_var(query, query_len, "ev");
    const std::string size_text = query_var(query, query_len, "size");
    double ev = 0;
    if (!ev_text.empty()) {
        char* end = nullptr;
        ev = std::strtod(ev_text.c_str(), &end);
        // The range is written as a negation so that "nan", which strtod accepts, is refused too.
        // Trailing text as in "2x" leaves end short of the terminator. Checking here, before the
        // render, means a bad request costs no decoding.
        if (*end != '\0' || !(ev >= -6 && ev <= 6)) return text_answer(400, "ev: " + ev_text + " is out of range (-6 to 6)");
    }
    if (!size_text.empty() && size_text != "half" && size_text != "full")
        return text_answer(400, "size: " + size_text + " is not half or full");
    const bool zebra = query_var(query, query_len, "zebra") == "1";

    rendered_frame frame;
    if (!render_for_view(t, query_var(query, query_len, "without"), &frame)) return text_answer(500, frame.failure);
    dng_view_tags tags;
    if (!view_tags_of(*frame.record, &tags)) return text_answer(500, "the frame's DNG header cannot be read back");
    developed_image image;
    // An absent size falls through to half; only the exact word "full" selects the full size.
    if (!develop_raw(samples_of(*frame.record), frame.record->data_size / 2, tags.develop,
                     size_text == "full" ? develop_size::full : develop_size::half, ev, zebra, &image))
        return text_answer(500, "the frame's levels or colours cannot be developed");
    viewer_answer a;
    std::vector<uint8_t> jpeg;
    if (!encode_jpeg(image, jpeg_quality, &jpeg)) return text_answer(500, "the JPEG cannot be made");
    a.content_type = "image/jpeg";
    // Assigned with an explicit length, because JPEG data contains zero bytes.
    a.body.assign(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    return a;
}

const char* site_name(uint8_t colour, bool second_green) {
    return colour == 0 ? "R" : colour == 2 ? "B" : second_green ? "G2" : "G1";
}

// Honours "without" as frame_image does, so the histogram can match the picture beside it. The ev,
// size and zebra variables are not read, since the counts describe raw samples and not the
// developed image.
viewer_answer frame_facts(const view_target& t, const char* query, size_t query_len) {
    rendered_frame frame;
    if (!render_for_view(t, query_var(query, query_len, "without"), &frame)) return text_answer(500, frame.failure);
    dng_view_tags tags;
    if (!view_tags_of(*frame.record, &tags)) return text_answer(500, "the frame's DNG header cannot be read back");
    raw_histogram h;
    if (!histogram_of_raw(samples_of(*frame.record), frame.record->data_size / 2, tags.develop, histogram_bins, &h))
        return text_answer(500, "the frame's levels cannot be read");
    const develop_params& p = tags.develop;
    std::string j = "{\"frame\": " + std::to_string(t.frame) + ", \"time_code\": ";
    append_json_string(j, tags.time_code);
    char numbers[160];
    snprintf(numbers, sizeof numbers, ", \"black\": %g, \"white\": %g, \"width\": %u, \"height\": %u, \"cfa\": \"",
             p.black, p.white, p.right - p.left, p.bottom - p.top);
    j += numbers;
    // The colour code indexes the literal directly, so each entry has to be 0, 1 or 2.
    for (uint8_t c : p.cfa) j += "RGB"[c];
    j += "\", \"bins\": " + std::to_string(h.bins) + ", \"channels\": [";
    bool green_seen = false;
    // green_seen is updated only after the name is chosen, so the first green site is G1 and the
    // next G2: codes 0, 1, 1, 2 give R, G1, G2, B.
    for (int site = 0; site < 4; site++) {
        if (site) j += ", ";
        j += "{\"name\": \"";
        j += site_name(p.cfa[site], p.cfa[site] == 1 && green_seen);
        green_seen |= p.cfa[site] == 1;
        j += "\", \"clipped\": " + std::to_string(h.clipped[site]) + ", \"at_black\": " +
             std::to_string(h.at_black[site]) + ", \"counts\": [";
        for (uint32_t b = 0; b < h.bins; b++) {
            if (b) j += ",";
            j += std::to_string(h.counts[site][b]);
        }
        j += "]}";
    }
    j += "]}";
    viewer_answer a;
    a.content_type = "application/json";
    a.body = std::move(j);
    return a;
}

// Exposures below a second become a rounded fraction: 20000 us gives 1e6 / 20000 = 50, so "1/50
// s", while 2500000 us gives "2.5 s". Zero is taken out first because it would be the divisor.
std::string shutter_text(uint64_t us) {
    char text[32];
    if (us == 0) return "unknown";
    if (us < 1000000)
        snprintf(text, sizeof text, "1/%.0f s", 1e6 / double(us));
    else
        snprintf(text, sizeof text, "%.1f s", double(us) / 1e6);
    return text;
}

// Rows exposed at two ISOs (dual ISO) show as two pairs of the four row
// classes (row number modulo 4): a sample of a bright row is a constant
// factor above the sample of the same colour two rows further on, in a dark
// row. The stops between them, or 0 when the frame looks like one exposure.
double dual_iso_gap(const recording& r, const frame_headers& h) {
    const uint32_t w = h.rawi.frame_width, ht = h.rawi.frame_height;
    const size_t bytes = size_t(w) * ht * 2;
    // The dimensions come from the file, so tiny frames and sizes above 2^28 bytes (256 MiB) are
    // turned away before the sample vector is allocated.
    if (w < 16 || ht < 16 || bytes > (size_t(1) << 28)) return 0;
    frame_payload payload;
    std::vector<uint16_t> image(size_t(w) * ht);
    const krx_file* file = r.file(h.chunk_number);
    if (!file || !read_frame_payload(h, file, bytes, &payload) ||
        decode_frame_payload(h, payload, image.data(), bytes) == frame_decode::failed)
        return 0;
    const int black = h.rawi.black_level, white = h.rawi.white_level;
    // Only samples between these bounds are compared, which leaves out near-black and near-white
    // ones and keeps the logarithm's arguments positive. With black 2048 and white 15000, low is
    // 2080 and high is 15000 - 647 = 14353.
    const int low = black + 32, high = white - (white - black) / 20;
    // Ratios of row y to row y + 2, per class of y, in 1/64 stop steps.
    std::vector<int> ratios[4];
    for (uint32_t y = 0; y + 2 < ht; y++)
        for (uint32_t x = 0; x < w; x += 3) {
            // The colour filter repeats every two rows, so a and b have the same colour. The
            // column step of 3 is odd and so lands on even and odd columns in turn, covering both
            // colours of the row.
            const int a = image[size_t(y) * w + x], b = image[size_t(y + 2) * w + x];
            if (a > low && a < high && b > low && b < high)
                ratios[y % 4].push_back(int(std::lround(64 * std::log2(double(a - black) / (b - black)))));
        }
    double stops[4];
    for (int c = 0; c < 4; c++) {
        // One class with fewer than 64 usable pairs, as in a nearly black or blown-out frame, ends
        // the whole measurement.
        if (ratios[c].size() < 64) return 0;
        // Finds the median without a full sort, so moving edges and single bad samples hardly
        // shift it. A median of 192 steps is 192 / 64 = 3 stops.
        std::nth_element(ratios[c].begin(), ratios[c].begin() + long(ratios[c].size() / 2), ratios[c].end());
        stops[c] = ratios[c][ratios[c].size() / 2] / 64.0;
    }
    // Two classes lie that far above the rows two further, the other two as
    // far below; a frame of one exposure has all four near 0.
    int order[4] = {0, 1, 2, 3};
    // Sorts the class numbers from brightest to darkest, since which rows are the bright ones is
    // not known beforehand. Medians of 3.1, 2.9, -2.9 and -3.1 give up = 3 and down = -3, hence a
    // gap of 3 stops.
    std::sort(order, order + 4, [&](int a, int b) { return stops[a] > stops[b]; });
    const double up = (stops[order[0]] + stops[order[1]]) / 2, down = (stops[order[2]] + stops[order[3]]) / 2;
    // Both pairs must differ by at least half a stop, mirror each other within 0.3, and the two
    // bright classes must agree within 0.3. Ordinary picture detail that brightens or darkens some
    // rows rarely meets all of these.
    if (up < 0.5 || down > -0.5 || std::fabs(up + down) > 0.3 || stops[order[0]] - stops[order[1]] > 0.3) return 0;
    return (up - down) / 2;
}

// Measured once per version of the recording: it decodes a whole frame.
double kept_dual_iso_gap(const recording& r, const frame_headers& first) {
    // The value is stored behind a void pointer, so the type made here and the type cast to below
    // must both stay double. A null pointer reads as 0, the same as a single exposure.
    std::shared_ptr<void> gap = r.kept_state(recording::kept::dual_iso_gap, [&] {
        return std::shared_ptr<void>(std::make_shared<double>(dual_iso_gap(r, first)));
    });
    return gap ? *std::static_pointer_cast<double>(gap) : 0;
}

viewer_answer recording_facts(const view_target& t) {
    recording_ptr r = open_recording(t.recording);
    // An unreadable recording is still an object, with the reason in its problem text, so this
    // test has to come before any header is read.
    if (!r->readable()) return text_answer(500, "not a readable recording: " + r->problem);
    frame_headers h;
    if (!recording_frame_headers(*r, 0, &h)) return text_answer(500, "the first frame's headers cannot be read");
    std::string j = "{\"recording\": ";
    append_json_string(j, t.recording_uri);
    j += ", \"camera\": ";
    append_json_string(j, h.idnt.camera_name, sizeof h.idnt.camera_name);
    j += ", \"serial\": ";
    append_json_string(j, h.idnt.camera_serial, sizeof h.idnt.camera_serial);
    j += ", \"lens\": ";
    append_json_string(j, h.lens.lens_name, sizeof h.lens.lens_name);
    char text[400];
    // Aperture is held in hundredths, so 280 prints as f/2.8. A frame rate denominator of 0 is
    // caught before the division and gives a rate of 0.000.
    snprintf(text, sizeof text,
             ", \"focal_length_mm\": %u, \"iso\": %u, \"shutter\": \"%s\", \"aperture\": \"f/%.1f\", "
             "\"white_balance\": \"preset %u, %u K\", \"width\": %u, \"height\": %u, \"bits\": %d, "
             "\"frame_rate\": %.3f, \"fps_numerator\": %u, \"fps_denominator\": %u, \"frames\": %u, "
             "\"duration\": \"%s\"",
             h.lens.focal_length, h.expo.iso, shutter_text(h.expo.shutter_us).c_str(), h.lens.aperture / 100.0,
             h.wbal.wb_preset, h.wbal.color_temp, h.rawi.frame_width, h.rawi.frame_height, h.rawi.bits_per_pixel,
             h.krxi.fps_denominator ? double(h.krxi.fps_numerator) / h.krxi.fps_denominator : 0.0,
             h.krxi.fps_numerator, h.krxi.fps_denominator, r->frame_count(),
             duration_text(r->frame_count(), h.krxi.fps_numerator, h.krxi.fps_denominator).c_str());
    j += text;
    const double gap = kept_dual_iso_gap(*r, h);
    if (gap > 0) {
        // The second ISO is the header's value raised by the gap, rounded to third stops: a gap of
        // 2.9 gives round(8.7) / 3 = 3, so ISO 100 pairs with 800. Without a gap the key is left
        // out.
        snprintf(text, sizeof text, ", \"dual_iso\": {\"stops\": %.1f, \"iso\": [%u, %.0f]}", gap, h.expo.iso,
                 h.expo.iso * std::exp2(std::round(gap * 3) / 3));
        j += text;
    }
    const audio_headers& sound = r->audio();
    if (sound.has_wavi) {
        snprintf(text, sizeof text, ", \"audio\": \"%u channels, %u Hz, %u bit\"", sound.wavi.channels,
                 sound.wavi.sampling_rate, sound.wavi.bits_per_sample);
        j += text;
    } else {
        j += ", \"audio\": \"none\"";
    }
    j += ", \"files\": [";
    append_json_string(j, last_path_component(t.recording));
    // Chunk 0 is the recording file itself, written above, and the names of the further chunks are
    // numbered from 0, hence k - 1.
    for (int k = 1; k < r->chunks.count(); k++) {
        j += ", ";
        append_json_string(j, last_path_component(chunk_file_name(t.recording, k - 1)));
    }
    j += "]}";
    viewer_answer a;
    a.content_type = "application/json";
    a.body = std::move(j);
    return a;
}

}  // namespace

// An empty result means the address is not under /view/ and is left to the caller. Every address
// under it gets an answer, errors included.
std::optional<viewer_answer> answer_viewer_request(const std::string& source_dir, const std::string& uri,
                                                   const char* query, size_t query_len) {
    if (uri.compare(0, strlen(view_prefix), view_prefix) != 0) return std::nullopt;
    const size_t last = uri.rfind('/');
    view_target t;
    // For "/view/dir/clip.KRX/12.jpg" the last slash is at 18, so 13 characters from position 5
    // give "/dir/clip.KRX" and the leaf is "12.jpg". The matched prefix guarantees that last is at
    // least 5, so the length cannot wrap.
    t.recording_uri = uri.substr(strlen(view_prefix) - 1, last - (strlen(view_prefix) - 1));
    const std::string leaf = uri.substr(last + 1);
    // "/view/12.jpg" leaves an empty recording path, which the size test refuses before the source
    // directory is consulted.
    if (t.recording_uri.size() < 2 || !is_recording(source_dir, t.recording_uri))
        return text_answer(404, "no recording " + t.recording_uri);
    t.recording = source_dir + t.recording_uri;
    // Has to come before the ".json" branch, which would take "info" for a frame number and answer
    // 404.
    if (leaf == "info.json") return recording_facts(t);

    std::string number;
    if (ends_with_nocase(leaf, ".jpg")) {
        t.kind = view_target::image;
        number = leaf.substr(0, leaf.size() - 4);
    } else if (ends_with_nocase(leaf, ".json")) {
        t.kind = view_target::frame_facts;
        number = leaf.substr(0, leaf.size() - 5);
    } else {
        return text_answer(404, "no view " + leaf);
    }
    if (!parse_frame_number(number, &t.frame)) return text_answer(404, "no frame " + number);
    recording_ptr r = open_recording(t.recording);
    // Frames count from 0, so a recording of 100 frames accepts 0 to 99. Testing here keeps a
    // number past the end from reaching the renderer and the cache.
    if (t.frame >= r->frame_count())
        return text_answer(404, "no frame " + std::to_string(t.frame) + " (the recording has " +
                                    std::to_string(r->frame_count()) + ")");
    return t.kind == view_target::image ? frame_image(t, query, query_len) : frame_facts(t, query, query_len);
}
