// Whether the panel can listen where its port text says, found out before
// the mount, while standard error still reaches the user.
#pragma once

#include <string>

// True when the address of the port text (see panel_start) can be bound
// now. Otherwise false, with the reason: the system's error text, or that
// the text is neither a port number nor ADDRESS:PORT.
bool panel_can_listen(const char* port, std::string* reason);
