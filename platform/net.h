// TCP connections to a TNC on the network: the name looked up and the
// connection made without ever blocking the program, every wait going
// through the Waiter so Break ends it.
#pragma once

#include <chrono>
#include <string>

#include "error.h"
#include "waiter.h"

namespace zeq {

// How long looking up a host and connecting to it may take in all.
inline constexpr std::chrono::seconds connect_timeout{10};

// A connected, non-blocking TCP socket to `host` (a name or an address) at
// `port`, trying each of its addresses in turn. 68 when the host is not
// found, every address refuses or is unreachable, or connect_timeout passes.
int connect_tcp(const std::string& host, int port, Waiter& waiter, Where where = Where::current());

}  // namespace zeq
