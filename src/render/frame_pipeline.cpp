// The renderers of the frame buffer cache. process_frame runs the fixed
// order extract -> deflicker -> header -> bad pixels -> pattern noise ->
// dual ISO -> (header again | focus pixels) -> chroma smoothing -> stripes,
// with the settings of the snapshot its record was made with, so a change
// made through the panel applies to records made afterwards as a whole.
#include "render/frame_pipeline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "container/recording.h"
#include "corrections/bad_pixels.h"
#include "corrections/chroma_smooth.h"
#include "corrections/focus_pixels.h"
#include "corrections/pattern_noise.h"
#include "corrections/vertical_stripes.h"
#include "dualiso/dual_iso.h"
#include "products/preview_gif.h"
#include "render/dng_writer.h"
#include "settings/krxfs_config.h"
#include "vpath/paths.h"

namespace {

// The frame file's path cut before its last separator: the recording
// directory, which names the reel.
std::string reel_name_of(const std::string& path) {
    size_t last = path.rfind('/');
    return last == std::string::npos ? path : path.substr(0, last);
}

// The largest frame whose file size (header + pixels) still fits the 32-bit
// sizes of the record.
constexpr uint64_t MAX_FRAME_DATA = 0xFFFFFFFFull - DNG_HEADER_BYTES;

// The gains are the recording's: its handle keeps them, estimated from the
// first frame rendered with the correction on.
void correct_stripes(const recording& source, const frame_headers& headers, image_buffer& buffer) {
    uint16_t* image = reinterpret_cast<uint16_t*>(buffer.data.get());
    std::shared_ptr<stripe_record> record = stripe_record_of(source);
    if (!record) {
        // Without a record the frame is delivered uncorrected.
        fprintf(stderr, "process_frame: malloc error: %s\n", strerror(errno));
        return;
    }
    estimate_stripe_gains(headers, record.get(), image);  // only the first frame's call estimates
    correct_vertical_stripes(headers, record.get(), image, buffer.data_size / 2);
}

// The headers of a frame whose block is still the one its handle read
// there. A block that changed since (a file rewritten in place) makes the
// recording indexed anew once; the frame is then taken from the new handle,
// or not at all.
bool frame_of_handle(const std::string& recording, uint32_t frame_number, recording_ptr* source,
                     frame_headers* headers) {
    if (!recording_frame_headers(**source, frame_number, headers)) return false;
    if (frame_block_unchanged(**source, *headers)) return true;
    fprintf(stderr, "process_frame: %s: frame %u is not where the index says; the recording is indexed anew\n",
            recording.c_str(), frame_number);
    *source = open_recording_anew(recording, *source);
    if (!recording_frame_headers(**source, frame_number, headers)) return false;
    if (frame_block_unchanged(**source, *headers)) return true;
    fprintf(stderr, "process_frame: %s: frame %u is not where the new index says\n", recording.c_str(),
            frame_number);
    return false;
}

}  // namespace

// The record stands for one version: the settings it was made with, and the
// version of the recording it was made for, when it names one.
bool process_frame(image_buffer& buffer) { return process_frame_with(buffer, buffer.settings); }

bool process_frame_with(image_buffer& buffer, const settings_snapshot& snapshot) {
    if (!ends_with_nocase(buffer.path, ".dng")) return false;
    opt_string recording = recording_for_render(buffer.path);
    if (!recording) return false;
    uint32_t frame_number = static_cast<uint32_t>(frame_number_from_name(buffer.path));
    const krxfs_config_t& settings = snapshot.values;

    // The recording's handle holds its open files and the headers of every
    // frame; the render asks it, and keeps it alive, instead of opening the
    // recording anew.
    recording_ptr source = buffer.version_source ? buffer.version_source : open_recording(*recording);
    frame_headers headers;
    if (!frame_of_handle(*recording, frame_number, &source, &headers)) return false;

    uint64_t data_size = uint64_t(headers.rawi.frame_width) * headers.rawi.frame_height * 2;
    if (data_size > MAX_FRAME_DATA) {
        fprintf(stderr, "process_frame: frame of %ux%u is too large\n", headers.rawi.frame_width,
                headers.rawi.frame_height);
        return false;
    }
    // The payload is read and checked against the frame's size before the
    // frame's parts are allocated: a header cannot make us allocate what its
    // payload could never fill.
    const krx_file* file = source->file(headers.chunk_number);
    if (!file)
        fprintf(stderr, "process_frame: frame %u lies in chunk %u, which is not open\n", frame_number,
                headers.chunk_number);
    frame_payload payload;
    if (!file || !read_frame_payload(headers, file, size_t(data_size), &payload)) {
        fprintf(stderr, "process_frame: %s: frame %u cannot be read\n", recording->c_str(), frame_number);
        return false;
    }

    // Packed and LZMA frames write every sample; zero-filling their part first
    // would only cost time. A part that is not filled completely is zeroed.
    const bool fills_every_sample = !(headers.krxi.video_coding & KRX_CODING_LJPEG) ||
                                    (headers.krxi.video_coding & KRX_CODING_LZMA);
    std::unique_ptr<uint8_t[]> data = acquire_data_part(data_size, !fills_every_sample);
    std::unique_ptr<uint8_t[]> header(new (std::nothrow) uint8_t[DNG_HEADER_BYTES]());
    if (!data || !header) return false;
    uint16_t* image = reinterpret_cast<uint16_t*>(data.get());
    // A frame that cannot be decoded is no frame: the file answers with an
    // error instead of a frame of zeros that would pass for a black one.
    if (decode_frame_payload(headers, payload, image, size_t(data_size)) == frame_decode::failed) {
        fprintf(stderr, "process_frame: %s: frame %u cannot be decoded\n", recording->c_str(), frame_number);
        return false;
    }
    buffer.data_size = static_cast<uint32_t>(data_size);
    buffer.header_size = DNG_HEADER_BYTES;
    // The record stands for this version of the recording and these
    // settings; the cache renders it anew once either changes.
    buffer.source = source;
    buffer.depends_on_settings = true;

    std::string reel = reel_name_of(buffer.path);

    int deflicker = settings.deflicker;
    if (deflicker) deflicker_exposure(headers, deflicker, image, buffer.data_size);

    build_dng_header(headers, header.get(), buffer.header_size, reel, settings.fps);

    int badpix = settings.badpix;
    if (badpix) repair_bad_pixels(headers, image, badpix == 2);

    if (settings.fix_pattern_noise)
        remove_pattern_noise(image, headers.rawi.frame_width, headers.rawi.frame_height, headers.rawi.white_level);

    int changed = 0;
    dual_iso_outcome found;
    int dual_iso = settings.dual_iso;
    if (dual_iso == 1) {
        changed = dual_iso_preview(headers, image, buffer.data_size, &found);
    } else if (dual_iso == 2) {
        changed = dual_iso_reconstruct(headers, image, settings.hdr_interpolation_method,
                                       settings.hdr_no_fullres == 0,
                                       settings.hdr_no_alias_map == 0,
                                       settings.chroma_smooth, &found);
    }
    if (changed)
        build_dng_header(headers, header.get(), buffer.header_size, reel, settings.fps, found.green_blue_first);
    else if (!found.focus_pixels_repaired)
        repair_focus_pixels(headers, image, 0);

    // A reconstructed frame was smoothed inside the reconstruction; a frame
    // it left alone is smoothed as without dual ISO. A previewed frame is
    // smoothed in the phase the preview found.
    int chroma = settings.chroma_smooth;
    if (chroma && !(dual_iso == 2 && changed))
        apply_chroma_smoothing(headers, image, chroma, changed && found.green_blue_first);

    // The parts are in place before the stripe step, which reads them.
    buffer.header = std::move(header);
    buffer.data = std::move(data);
    if (settings.stripes) correct_stripes(*source, headers, buffer);
    return true;
}

bool render_preview(image_buffer& buffer) {
    if (!ends_with_nocase(buffer.path, ".gif")) return false;
    opt_string recording = recording_for_render(buffer.path);
    if (!recording) {
        buffer.failure = "no recording belongs to this path";
        return false;
    }
    recording_ptr source = buffer.version_source ? buffer.version_source : open_recording(*recording);
    frame_headers headers;
    if (!recording_frame_headers(*source, 0, &headers)) {
        buffer.failure = source->readable() ? "the first frame's headers cannot be read" : source->problem;
        return false;
    }
    if (!preview_frame_fits(*source, headers)) {
        buffer.failure = "the first frame's pixels are missing or shorter than its size";
        return false;
    }
    uint32_t size = preview_size_bound(headers.rawi.frame_width, headers.rawi.frame_height);
    std::unique_ptr<uint8_t[]> data = acquire_data_part(size);
    if (!data) {
        buffer.failure = "not enough memory for the preview";
        return false;
    }
    if (build_preview_gif(*source, headers, data.get(), size) == 0) {
        buffer.failure = "the preview could not be made from the recording's frames";
        return false;
    }
    buffer.header_size = 0;
    buffer.header.reset();
    buffer.data_size = size;
    buffer.data = std::move(data);
    buffer.source = source;  // made anew when the recording changes
    return true;
}
