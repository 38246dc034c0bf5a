// The panel's request handler, called by the server for every request, on
// any of its workers (several requests may run at once).
#pragma once

#include "settings/krxfs_config.h"

struct mg_connection;
struct panel_audience;

// Answers the request; returns the HTTP status sent (never 0: every request
// is handled here, the server serves nothing on its own).
int handle_request(mg_connection* conn);

// The settings record the handler reads and changes.
void set_panel_settings(krxfs_config_t* settings);
krxfs_config_t* panel_settings();

// Where the panel listens, for the Host check.
void set_panel_audience(const panel_audience& audience);
