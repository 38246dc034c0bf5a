// Admission of connections to the panel: one client address may have at
// most `max_waiting_per_address` connections open that have not yet
// delivered their request head. Further ones are closed as they are
// accepted, before a worker of the server takes them up, so idle or slow
// clients of one address hold a bounded share of the workers.
#pragma once

struct mg_connection;

// Above what a browser (six connections per host) or a script opening a
// few dozen at once needs.
constexpr int max_waiting_per_address = 32;

// Starts watching the connections accepted on this local port (the panel's);
// 0 stops. Either way the counts start afresh.
void gate_watch_port(int port);
// The request head of the connection has arrived.
void gate_head_received(const mg_connection* conn);
// The server has closed the connection.
void gate_connection_closed(const mg_connection* conn);
