// The web control panel thread.
#pragma once

#include "app/krxfs_config.h"

// Starts the panel thread on the settings record; false when it could not start.
bool panel_start(krxfs_config_t* settings);
// Waits until the panel thread has left its loop (after panel_stop is set).
void panel_join();
// Releases the two text resources the panel loaded.
void panel_release_resources();
