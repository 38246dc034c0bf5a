// The panel's request handler, called by the server for every request, on
// any of its workers (several requests may run at once).
#pragma once

#include "settings/krxfs_config.h"

struct mg_connection;
struct panel_audience;

// Answers the request; returns the HTTP status sent (never 0: every request
// is handled here, the server serves nothing on its own).
int handle_request(mg_connection* conn);

// Answers an error the server found itself (a request head that is malformed,
// too large or late) the way the handler answers its own; returns 0 (sent).
// The server's own error page stamps a date through a C library call that
// its workers share unguarded.
int answer_server_error(mg_connection* conn, int status, const char* message);

// The settings record the handler reads and changes.
void set_panel_settings(krxfs_config_t* settings);
krxfs_config_t* panel_settings();

// Where the panel listens, for the Host check.
void set_panel_audience(const panel_audience& audience);
