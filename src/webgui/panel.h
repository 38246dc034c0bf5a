// The web control panel thread.
#pragma once

#include <cstddef>

#include "settings/krxfs_config.h"

// Starts the panel thread on the settings record; false when it could not
// start. Returns once the server listens (or could not bind its address,
// in which case the thread just waits for panel_stop). The panel listens on
// settings->port: a bare port number (or nothing, meaning 8000) is bound on
// 127.0.0.1 only; an "ADDRESS:PORT" text is used as given.
bool panel_start(krxfs_config_t* settings);
// Waits until the panel thread has left its loop (after panel_stop is set)
// and its server has stopped; no request runs after it returns.
void panel_join();
// Releases the two text resources the panel loaded.
void panel_release_resources();

// The directory that was current at start-up, searched first for the
// resources "html_template.html" and "jquery-1.12.0.min.js" (then the data
// directory of the installation the program runs from, PREFIX/share/krxfs
// for PREFIX/bin/krxfs). Call before panel_start.
void panel_set_resource_dirs(const char* start_dir);
// The TCP port the panel listens on, 0 when it does not listen.
int panel_port();
// Says on standard error when the port text opens the panel to the network
// (an address other than loopback): it has no authentication.
void panel_warn_if_open(const char* port);
// The listening address used for a port text (see panel_start).
const char* panel_listening_address(const char* port, char* buf, size_t buf_size);
