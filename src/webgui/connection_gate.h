// Admission of connections to the panel. A connection counts as waiting
// from its accept until its whole request (head and body) has arrived or it
// closes. One
// client address may have at most `max_waiting_per_address` waiting, all
// addresses together at most `max_waiting_total`, fewer than the server's
// workers, so idle or slow clients can never hold every worker. A new
// connection is always taken; when it puts its address (or the total) over
// the bound, the oldest waiting connection of that address (of the address
// with the most) is shut down, so its worker reads an end of file at once.
// The newest connection is the one most likely to be a real request about
// to send its head, and on a loopback panel the user and any other local
// program share 127.0.0.1: refusing new connections would lock the user out.
#pragma once

struct mg_connection;

// Above what a browser (six connections per host) or a script opening a
// few dozen at once needs.
constexpr int max_waiting_per_address = 32;
constexpr int max_waiting_total = 48;

// Starts watching the connections accepted on this local port (the panel's);
// 0 stops. Either way the counts start afresh.
void gate_watch_port(int port);
// The request head of the connection has arrived and its body is being
// read: it still counts as waiting, and may be shut down like one whose head
// is still due, until gate_head_received.
void gate_reading_body(const mg_connection* conn);
// The whole request of the connection has arrived.
void gate_head_received(const mg_connection* conn);
// The server is about to close the connection (its socket is still open).
void gate_connection_closing(const mg_connection* conn);
