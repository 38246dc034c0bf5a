/*
 * Builds the table cells that describe one recording in a folder listing. build_row_data writes
 * the name and link, then either the reason why the file is unreadable or a preview image followed
 * by the cells from append_recording_cells. Text from file names and recordings is escaped on its
 * way into the row, while numbers go through a printf-style helper.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "container/frame_headers.h"
#include "container/recording.h"
#include "products/audio_wav.h"
#include "webgui/panel_pages.h"
#include "webgui/request_text.h"

namespace {

// Text fields of the blocks are fixed-size and need not be terminated.
template <size_t N>
void append_text_cell(std::string& row, const char (&field)[N]) {
    row += "<td>";
    append_html_escaped(row, field, N);
    row += "</td>";
}

void append_cell(std::string& row, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes its result unescaped and cuts it at 255 characters, so it is meant for numbers and fixed
// words; text out of a recording goes through append_text_cell.
void append_cell(std::string& row, const char* format, ...) {
    char cell[256];
    va_list args;
    va_start(args, format);
    vsnprintf(cell, sizeof cell, format, args);
    va_end(args);
    row += cell;
}

}  // namespace

// hh:mm:ss and the frames past the last whole second, so that a clip under
// a second still shows its length: 24 frames at 25 fps are "00:00:00+24".
std::string duration_text(uint32_t frames, uint32_t nom, uint32_t den) {
    // 100 frames at 30000/1001 fps: 1001 * 100 / 30000 gives 3 seconds, (3 * 30000 + 500) / 1001
    // gives 90 frames in them, and the rest is 10: "00:00:03+10". A zero rate leaves all frames in
    // the rest.
    const uint64_t seconds = nom == 0 ? 0 : uint64_t(den) * frames / nom;
    const uint64_t frames_in_seconds = den == 0 ? 0 : (seconds * nom + den / 2) / den;
    const uint64_t rest = frames > frames_in_seconds ? frames - frames_in_seconds : 0;
    char text[64];
    snprintf(text, sizeof text, "%02llu:%02llu:%02llu+%02llu", (unsigned long long)(seconds / 3600),
             (unsigned long long)(seconds / 60 % 60), (unsigned long long)(seconds % 60), (unsigned long long)rest);
    return text;
}

void append_recording_cells(std::string& row, const recording& r) {
    fprintf(stderr, "webgui: analyzing %s...\n", r.path.c_str());

    const uint32_t frames = r.frame_count();
    append_cell(row, "<td>%u</td>", frames);
    append_cell(row, "<td>%s</td>", has_audio(r) ? "yes" : "no");

    frame_headers h;
    memset(&h, 0, sizeof h);
    // Without headers the row ends after the frame count and the audio cell.
    if (!recording_frame_headers(r, 0, &h)) return;

    const uint32_t nom = h.krxi.fps_numerator, den = h.krxi.fps_denominator;
    const float rate = den == 0 ? 0.0f : float(nom) / float(den);
    // Widened before multiplying, so the pixel count used for sorting cannot overflow an int.
    append_cell(row, "<td data-sort=\"%lld\">%d x %d</td>", (long long)h.rawi.frame_width * h.rawi.frame_height,
                h.rawi.frame_width, h.rawi.frame_height);
    append_cell(row, "<td>%.3f</td>", double(rate));
    append_cell(row, "<td data-sort=\"%.3f\">%s</td>", nom == 0 ? 0.0 : double(den) * frames / nom,
                duration_text(frames, nom, den).c_str());
    append_text_cell(row, h.idnt.camera_name);
    append_text_cell(row, h.idnt.camera_serial);
    append_text_cell(row, h.lens.lens_name);
    // Year and month are stored as in struct tm, from 1900 and from 0. The sort key is
    // zero-padded, so comparing it as text gives the order in time.
    append_cell(row, "<td data-sort=\"%04d-%02d-%02d %02d:%02d:%02d\">%d-%d-%d %02d:%02d:%02d</td>",
                h.rtci.year + 1900, h.rtci.month + 1, h.rtci.day, h.rtci.hour, h.rtci.minute, h.rtci.second,
                h.rtci.year + 1900, h.rtci.month + 1, h.rtci.day, h.rtci.hour, h.rtci.minute, h.rtci.second);
    // Microseconds cut to whole milliseconds: 20833 shows as 20ms.
    append_cell(row, "<td>%ums</td>", uint32_t(h.expo.shutter_us) / 1000);
    append_cell(row, "<td>%u</td>", h.expo.iso);
    // The aperture is stored in hundredths: 280 shows as f/2.8.
    append_cell(row, "<td>f/%.1f</td>", h.lens.aperture / 100.0);
}

std::optional<std::string> build_row_data(const std::string& source_dir, const std::string& uri) {
    std::string link;
    // Encoding turns quotes and angle brackets into percent escapes, so the link can stand in the
    // attributes below without HTML escaping.
    append_percent_encoded(link, uri, true);
    std::string row = "<td><a href=\"" + link + "\">";
    append_html_escaped(row, last_path_component(uri));
    // A file that is no readable recording has no preview to show: its row
    // says why instead.
    recording_ptr r = open_recording(source_dir + uri);
    if (!r->readable()) {
        row += "</a></td><td class=\"unreadable\">not a readable recording: ";
        append_html_escaped(row, r->problem);
        row += "</td>";
        return row;
    }
    row += "</a></td><td><img src=\"#\" delayedsrc=\"" + link + "/_PREVIEW.gif\"/></td>";
    append_recording_cells(row, *r);
    return row;
}
