// KELTRA_SMSC_INTERFACE, the carrier of the Ethernet controller's frames: "none", "vep" (the host
// bridge) or "pipe:[HOST:]PORT" (a packet pipe; "pipe:" alone is 127.0.0.1 port 4152). The
// controller splits the value at its first colon; the pipe takes a host before a second one.
#pragma once

#include <string>

namespace smsc {

// What is wrong with a value: an unknown carrier, a pipe port outside 1024 to 65535, and with
// resolve a host that does not resolve; empty when nothing is.
std::string packetInterfaceProblem(const std::string& value, bool resolve);

} // namespace smsc
