#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "container/frame_headers.h"
#include "container/frame_index.h"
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
void append_cell(std::string& row, const char* format, ...) {
    char cell[256];
    va_list args;
    va_start(args, format);
    vsnprintf(cell, sizeof cell, format, args);
    va_end(args);
    row += cell;
}

}  // namespace

void append_recording_cells(std::string& row, const std::string& source_dir, const std::string& uri) {
    const std::string path = source_dir + uri;
    fprintf(stderr, "webgui: analyzing %s...\n", path.c_str());

    const uint32_t frames = count_video_frames(path);
    append_cell(row, "<td>%u</td>", frames);
    append_cell(row, "<td>%s</td>", has_audio(path) ? "yes" : "no");

    frame_headers h;
    memset(&h, 0, sizeof h);
    if (!krx_get_frame_headers(path, 0, &h)) return;

    const uint32_t nom = h.krxi.fps_numerator, den = h.krxi.fps_denominator;
    const float rate = den == 0 ? 0.0f : float(nom) / float(den);
    const uint32_t seconds = nom == 0 ? 0 : uint32_t(den * frames) / nom;

    append_cell(row, "<td>%d x %d</td>", h.rawi.frame_width, h.rawi.frame_height);
    append_cell(row, "<td>%.3f</td>", double(rate));
    append_cell(row, "<td>%02u:%02u</td>", seconds / 60, seconds % 60);
    append_text_cell(row, h.idnt.camera_name);
    append_text_cell(row, h.idnt.camera_serial);
    append_text_cell(row, h.lens.lens_name);
    append_cell(row, "<td>%d-%d-%d %02d:%02d:%02d</td>", h.rtci.year + 1900, h.rtci.month + 1, h.rtci.day,
                h.rtci.hour, h.rtci.minute, h.rtci.second);
    append_cell(row, "<td>%ums</td>", uint32_t(h.expo.shutter_us) / 1000);
    append_cell(row, "<td>%u</td>", h.expo.iso);
    append_cell(row, "<td>f/%.1f</td>", h.lens.aperture / 100.0);
}

std::optional<std::string> build_row_data(const std::string& source_dir, const std::string& uri) {
    std::string link;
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
    append_recording_cells(row, source_dir, uri);
    return row;
}
