// The panel's text resources (its page template, the script library and
// the frame viewer's script), each loaded once on first use and kept until
// shutdown.
#pragma once

#include <string>

enum class panel_resource { page_template, jquery, frame_viewer };

// Succeeds at once when the resource is loaded; otherwise looks for its file
// (see panel_set_resource_dirs) and keeps its text up to the first zero
// byte. Prints "load_resource: ..." when the file cannot be had; where it
// looked for a missing one, only the first time.
bool load_resource(panel_resource slot);
// The loaded text (empty before a successful load_resource).
const std::string& resource_text(panel_resource slot);
// File name of a resource: "html_template.html", "jquery-1.12.0.min.js" or
// "frame_viewer.js".
const char* resource_file_name(panel_resource slot);
// Drops the texts (the scripts first, then the template).
void release_resources();
