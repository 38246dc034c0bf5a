// Placeholder definitions so that the program links while the panel is
// being written. Replaced by the real panel.
#include "webgui/panel.h"

bool panel_start(krxfs_config_t*) { return false; }
void panel_join() {}
void panel_release_resources() {}
